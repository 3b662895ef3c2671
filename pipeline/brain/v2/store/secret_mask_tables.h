#pragma once
// The patterns and words of secret_mask (defined in secret_mask_tables.cpp), one entry per line.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::store::secret_tables {

// A private-key block, from its BEGIN line to its END line (or the end of the text when it was cut off).
extern const std::string_view PEM_BLOCK;
// user:password@ inside a URL; group 1 is kept, group 2 is the password.
extern const std::string_view URL_CREDENTIALS;
// mail address:password, a login written as one; group 1 (the address and its colon) is kept, group 2 is the
// password. A port ("user@db.example.com:5432") or a path ("git@host:org/repo.git") is neither.
extern const std::string_view EMAIL_CREDENTIALS;
// A credential header or a bare bearer token; group 1 is kept, group 2 is the value.
extern const std::string_view AUTH_HEADER;
extern const std::string_view BEARER_TOKEN;
// A quoted field "key": "value" (or 'key': 'value'); group 1 (up to the value's opening quote) is kept,
// group 2 is the key, group 3 the value.
extern const std::string_view QUOTED_FIELD;
// key: value (YAML, headers); group 1 kept, group 2 the key, group 3 the value.
extern const std::string_view COLON_FIELD;
// KEY=value; group 1 kept, group 2 the key, group 3 the value (to a ";", which ends a field of a connection
// string: "Server=x;Password=y", or a "&" before the next field of a query: "user=a&password=b").
extern const std::string_view ASSIGNMENT;
// Tokens recognised by their shape alone; group 1 (the issuer's prefix) is kept.
extern const std::array<std::string_view, 11> TOKEN_SHAPES;
// Parts of a key name that make it name a secret ("api_key" -> "api", "key"; "accessToken" -> "access",
// "token"), compared lower-cased and whole.
extern const std::array<std::string_view, 18> SECRET_KEY_PARTS;
// Parts of a key name that name a password, whose bare value may be several words ("passphrase: a b c").
extern const std::array<std::string_view, 5> PASSWORD_KEY_PARTS;
// Schemes written before a credential's value ("Authorization: Bearer ..."), lower-cased.
extern const std::array<std::string_view, 6> AUTH_SCHEMES;
// Substrings that make a KEY=value key name a secret.
extern const std::array<std::string_view, 7> SECRET_KEY_WORDS;

// A run of 13 to 19 digits, written together or in groups joined by one space or dash.
extern const std::string_view CARD_DIGITS;
// A markup element with its text ("<password>x</password>", "<ns:apiKey>x</ns:apiKey>", a CDATA section);
// group 2 is the element's name, group 4 its text.
extern const std::string_view MARKUP_ELEMENT;
// A markup tag naming a setting and giving its value (<add key="DbPassword" value="x" />); group 1 is
// the name, group 2 the value.
extern const std::string_view MARKUP_KEY_VALUE;
// A bot's token written into an address's path ("/bot123456:AAE.../sendMessage").
extern const std::string_view BOT_TOKEN_PIECE;
// An http(s) address, for the webhook check.
extern const std::string_view WEB_ADDRESS;
// The names of recovery and backup codes, English and Thai; the codes listed after one are masked.
extern const std::string_view RECOVERY_CODES_NAME;
// Words in the text just before an address that make it a webhook's ("webhook:", "เว็บฮุก").
extern const std::array<std::string_view, 4> WEBHOOK_WORDS;
// Table headings that name a secret's column yet head the names of a key/value table instead.
extern const std::array<std::string_view, 3> NAME_HEADINGS;

}  // namespace pipeline::brain::v2::store::secret_tables
