/*
 * Builds a plain-text mail in memory and hands it to libcurl, which sends it within one blocking
 * call. The message text and a read offset sit together in one struct, and libcurl pulls the text
 * through a callback that advances the offset. The struct, URL, sender and recipient list are
 * locals of the sending function, so they must outlive the transfer; the list and the handle are
 * released after it, on success and failure alike.
 */
#include "pipeline/modules/deploy/smtp_mail.h"

#include <algorithm>
#include <cstring>

#include "common/curl_library.h"

namespace pipeline::modules::deploy {

namespace {

struct Payload {
    std::string data;
    std::size_t sent = 0;
};

// Returning 0 tells libcurl the message is complete. With 25 bytes and a 10-byte buffer the calls
// return 10, 10, 5 and 0; `sent` never passes the size, so the subtraction can't wrap.
std::size_t read_payload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* p = static_cast<Payload*>(user);
    const std::size_t n = std::min(size * count, p->data.size() - p->sent);
    std::memcpy(buffer, p->data.data() + p->sent, n);
    p->sent += n;
    return n;
}

// Header values are one line each: a line break in a value would start a header of its own.
std::string one_line(const std::string& s) {
    std::string out = s;
    std::replace(out.begin(), out.end(), '\r', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

}  // namespace

bool send_smtp_mail(const SmtpMail& mail, std::string* error) {
    CURL* curl = common::curl::easy_init();
    if (!curl) {
        if (error) *error = common::curl::ready() ? "curl_easy_init failed" : common::curl::load_error();
        return false;
    }
    Payload payload;
    payload.data = "From: " + one_line(mail.from) + "\r\nTo: " + one_line(mail.to) + "\r\nSubject: " +
                   one_line(mail.subject) +
                   "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                   "Content-Transfer-Encoding: 8bit\r\n\r\n";
    // SMTP lines end in CRLF, so each \n becomes \r\n and each \r is dropped: "a\r\nb\n" and
    // "a\nb\n" give the same bytes.
    for (char c : mail.body) {
        if (c == '\n') payload.data += "\r\n";
        else if (c != '\r') payload.data += c;
    }
    payload.data += "\r\n";
    const std::string url = "smtp://" + mail.host + ":" + std::to_string(mail.port);
    const std::string from = "<" + one_line(mail.from) + ">";
    // libcurl copies the string into the list, so the temporary may end here.
    curl_slist* rcpt = common::curl::slist_append(nullptr, ("<" + one_line(mail.to) + ">").c_str());
    common::curl::easy_setopt(curl, CURLOPT_URL, url.c_str());
    common::curl::easy_setopt(curl, CURLOPT_USE_SSL, mail.use_tls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
    common::curl::easy_setopt(curl, CURLOPT_USERNAME, mail.user.c_str());
    common::curl::easy_setopt(curl, CURLOPT_PASSWORD, mail.password.c_str());
    common::curl::easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    common::curl::easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    common::curl::easy_setopt(curl, CURLOPT_READFUNCTION, read_payload);
    common::curl::easy_setopt(curl, CURLOPT_READDATA, &payload);
    common::curl::easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    common::curl::easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Whole milliseconds, so 2.5 becomes 2500; libcurl reads 0 as no limit.
    common::curl::easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(mail.timeout_s * 1000));
    const CURLcode rc = common::curl::easy_perform(curl);
    if (rc != CURLE_OK && error) *error = common::curl::easy_strerror(rc);
    common::curl::slist_free_all(rcpt);
    common::curl::easy_cleanup(curl);
    return rc == CURLE_OK;
}

}  // namespace pipeline::modules::deploy
