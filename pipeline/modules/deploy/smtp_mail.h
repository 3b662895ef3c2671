#pragma once
// Sends one plain-text UTF-8 mail over SMTP with libcurl: log in, optionally after STARTTLS (required when
// asked: a server that does not offer it is refused, so the password never crosses in the clear).

#include <string>

namespace pipeline::modules::deploy {

struct SmtpMail {
    std::string host;
    long port = 587;
    bool use_tls = true;
    std::string user;
    std::string password;
    std::string from;
    std::string to;
    std::string subject;
    std::string body;
    double timeout_s = 30;
};

// True when the server accepted the mail; `error` gets libcurl's reason otherwise.
bool send_smtp_mail(const SmtpMail& mail, std::string* error = nullptr);

}  // namespace pipeline::modules::deploy
