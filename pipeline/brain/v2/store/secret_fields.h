#pragma once
// The structured places a secret stands in a pasted text besides settings lines and JSON: markup elements
// and attributes ("<password>x</password>", key="DbPassword" value="x"), Markdown table cells beside or
// under a heading that names a secret, payment card numbers (by their check digit), webhook addresses
// (the token in their path) and recovery codes listed after their name. Internal to secret_mask; pure,
// any thread.

#include <string>
#include <string_view>
#include <vector>

namespace pipeline::brain::v2::store::secret_fields {

// A field key ("api_key", "accessToken", "X-API-Key", "API key") one of whose parts names a secret.
bool field_names_secret(std::string_view key);
// A field key that names a password ("password", "db_passwd", "passphrase"), whose value may be words.
bool names_password(std::string_view key);
// A value that is itself only the name of a secret ("DbPassword" in key="DbPassword"): a label, no value.
bool secret_label(std::string_view value);

// `text` with the value of each of the forms above replaced by "***"; each value masked is added to
// `values`.
std::string mask_structured(std::string text, std::vector<std::string>& values);

// True for 13 to 19 digits (either script) whose last is the Luhn check digit of the others, and whose
// first is that of a card issuer (2 to 6).
bool card_number(std::string_view digits);

}  // namespace pipeline::brain::v2::store::secret_fields
