// The database head office keeps the chain in: SQLite in its data directory, or PostgreSQL for a
// chain that runs one already. Statements are written once, in the SQL both take, with numbered
// parameters (?1, ?2...); rows come back as text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "http/sqlite.h"

namespace velko::hq {

using http::StoreError;

class HqDatabase {
  public:
    using Value = std::variant<int64_t, std::string>;
    struct Result {
        std::vector<std::vector<std::string>> rows;  // NULL as ""
        int64_t changed = 0;                         // rows inserted or updated
    };
    virtual ~HqDatabase() = default;
    // One statement; StoreError when it fails.
    virtual Result run(const std::string& sql, const std::vector<Value>& parameters = {}) = 0;
};

// The schema's steps: each brings the database from the version before it to its own.
using Migrations = std::vector<std::string>;

// Opens (creating it) and brings up to date the SQLite database at `path`.
std::unique_ptr<HqDatabase> openSqlite(const std::string& path, const Migrations& steps);
// Connects to PostgreSQL at `url` ("postgresql://USER:PASSWORD@HOST:PORT/DATABASE") and brings
// its schema up to date; a connection lost later is made again for the next statement.
std::unique_ptr<HqDatabase> openPostgres(const std::string& url, const Migrations& steps);

}  // namespace velko::hq
