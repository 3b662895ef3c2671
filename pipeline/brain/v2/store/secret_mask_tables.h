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

}  // namespace pipeline::brain::v2::store::secret_tables
