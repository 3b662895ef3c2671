#pragma once
// The port the node's API listens on, read by one rule for every part of the node (the program, its
// banner and registrations, the API's own registration, the answer bridge). Safe from any thread.

namespace common {

// VELK_PORT as the operator set it: a whole number within the bounds its declaration gives, 0 meaning a
// free port the kernel chooses; unset or empty gives the declared default. Anything else throws
// std::invalid_argument with a sentence for the operator, since listening on another port than the one
// asked for would lose what was asked.
int configured_port();
// The desktop node's port: VELK_PORT where the operator set it (by configured_port's rule, so both forms
// read it alike), else `fallback` (the port of the tray's config.json).
int configured_port_or(int fallback);
// Records the port the API server bound, once it listens.
void set_listening_port(int port);
// The port the node listens on: the bound one once recorded, else configured_port() (the declared default
// when VELK_PORT is unusable, which the node refuses at start).
int listening_port();

}  // namespace common
