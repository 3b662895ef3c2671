// The chain store's connections and read leases, shared by its write and read halves.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <SQLiteCpp/SQLiteCpp.h>

#include "velk/persistence/persistence.h"

namespace velk::persistence {

inline constexpr int BUSY_TIMEOUT_MS = 5000;
// Idle reader connections kept for reuse; more may be open while many threads read at once.
inline constexpr std::size_t MAX_IDLE_READERS = 8;

struct VELKPersistence::Connection {
    explicit Connection(const std::filesystem::path& path) : db(path, SQLite::OPEN_READWRITE, BUSY_TIMEOUT_MS) {}

    // The statement for `sql` (one of the constants above), prepared on first use, reset and unbound.
    // A statement that fails to prepare (a missing table) throws and leaves no empty entry behind.
    SQLite::Statement& statement(const char* sql) {
        auto it = statements.find(sql);
        if (it == statements.end()) {
            it = statements.emplace(sql, std::make_unique<SQLite::Statement>(db, sql)).first;
        } else {
            it->second->tryReset();
            it->second->clearBindings();
        }
        return *it->second;
    }
    // Ends every statement's read, so a kept connection holds no snapshot open.
    void reset_all() noexcept {
        for (auto& entry : statements) entry.second->tryReset();
    }
    // Whether a row is found by the one-parameter lookup `sql`; the statement is reset at once.
    template <typename Key>
    bool exists(const char* sql, const Key& key) {
        SQLite::Statement& q = statement(sql);
        q.bind(1, key);
        const bool found = q.executeStep();
        q.tryReset();
        return found;
    }

    SQLite::Database db;
    std::unordered_map<const char*, std::unique_ptr<SQLite::Statement>> statements;
};

// A reader connection for one read; back to the pool afterwards, unless the read failed.
class VELKPersistence::ReadLease {
  public:
    ReadLease(const VELKPersistence& store, std::unique_ptr<Connection> c)
        : store_(store), c_(std::move(c)), exceptions_(std::uncaught_exceptions()) {}
    ~ReadLease() {
        c_->reset_all();
        if (std::uncaught_exceptions() > exceptions_) return;  // a failed read may leave it broken
        std::lock_guard lock(store_.readers_mu_);
        if (store_.idle_readers_.size() < MAX_IDLE_READERS) store_.idle_readers_.push_back(std::move(c_));
    }
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;
    SQLite::Statement& statement(const char* sql) { return c_->statement(sql); }

  private:
    const VELKPersistence& store_;
    std::unique_ptr<Connection> c_;
    int exceptions_;
};

}  // namespace velk::persistence
