// The commands of the built binary, on the embedded store and on PostgreSQL.
#include "cli.hpp"
#include "text.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <memory>
#include <regex>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace cktest;

namespace {

const std::string SQLITE_CONTAINER = "iCloud.com.example.backup";

struct StoreCase : ::testing::TestWithParam<std::string> {
    TempFolder data;
    TempFolder work;
    std::unique_ptr<TempDatabase> database;
    std::string container;

    void SetUp() override {
        if (GetParam() == "postgres") {
            database = std::make_unique<TempDatabase>();
            ASSERT_FALSE(database->url.empty());
            container = database->url;
        } else {
            container = SQLITE_CONTAINER;
        }
    }

    RunResult tool(std::vector<std::string> args) {
        args.push_back(container);
        return runTool(args, data.path);
    }
    std::string file(const std::string& name) { return work.path + "/" + name; }
    RunResult put(const std::string& account, const std::string& key, const std::string& content) {
        writeFile(file("in"), content);
        return tool({"put", account, key, file("in")});
    }
    // The blob's bytes, or "<status N>" when get did not succeed.
    std::string get(const std::string& account, const std::string& key) {
        RunResult r = tool({"get", account, key, file("out")});
        if (r.status != 0) return "<status " + std::to_string(r.status) + ": " + r.err + ">";
        return readFile(file("out"));
    }
    // Runs one statement on the container's database.
    void sql(const std::string& statement) {
        if (GetParam() == "postgres") pgQuery(container, statement);
        else sqliteQuery(databasePath(data.path, container), statement);
    }
    std::string table() const { return GetParam() == "postgres" ? "brindle_backup_record" : "backup_record"; }
    std::string hexBlob(const std::string& hex) const {
        return GetParam() == "postgres" ? "'\\x" + hex + "'::bytea" : "x'" + hex + "'";
    }
    // Stores a record that has only an "asset" field naming assetName.
    void insertAssetOnlyRecord(const std::string& name, const std::string& assetName, const std::string& assetBytes,
                               std::string* assetFolder = nullptr) {
        std::string folder;
        if (GetParam() == "postgres") {
            pgQuery(container, "INSERT INTO brindle_backup_record (name, asset) VALUES ($1, $2)", {name, assetName});
            PGconn* conn = PQconnectdb(container.c_str());
            const std::string where = std::string(PQhost(conn)) + "\n" + PQport(conn) + "\n" + PQdb(conn) + "\n" + PQuser(conn);
            PQfinish(conn);
            folder = data.path + "/brindlehq-cloudkit/postgres-" + cloudkit::sha256Hex(where).substr(0, 32) + ".assets";
        } else {
            const std::string stem = data.path + "/brindlehq-cloudkit/" + cloudkit::containerStem(container);
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open((stem + ".sqlite3").c_str(), &db), SQLITE_OK);
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO backup_record (name, asset) VALUES (?1, ?2)", -1, &statement, nullptr);
            sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, assetName.c_str(), -1, SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
            sqlite3_finalize(statement);
            sqlite3_close(db);
            folder = stem + ".assets";
        }
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        writeFile(folder + "/" + assetName, assetBytes);
        writeFile(data.path + "/outside", "must not be read");
        if (assetFolder != nullptr) *assetFolder = folder;
    }
};

std::string allBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes + std::string(70000, '\0') + "tail";
}

} // namespace

TEST_P(StoreCase, StatusAndSetup) {
    RunResult status = tool({"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, "{\"available\": true}\n");
    EXPECT_EQ(status.err, "");
    for (int i = 0; i < 2; ++i) {
        RunResult setup = tool({"setup"});
        EXPECT_EQ(setup.status, 0) << setup.err;
        EXPECT_EQ(setup.out, "{\"ok\": true}\n");
        EXPECT_EQ(setup.err, "");
    }
}

TEST_P(StoreCase, EmptyStoreListsAndReadsNothing) {
    RunResult list = tool({"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "[]\n");
    // A never-put key leaves an empty file, replacing what was there.
    writeFile(file("out"), "previous content");
    RunResult get = tool({"get", "u1", "never", file("out")});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_TRUE(fileExists(file("out")));
    EXPECT_EQ(readFile(file("out")), "");
    RunResult fresh = tool({"get", "u1", "never", file("fresh")});
    EXPECT_EQ(fresh.status, 0);
    EXPECT_TRUE(fileExists(file("fresh")));
    RunResult del = tool({"delete", "u1", "never"});
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(del.out + del.err, "");
}

TEST_P(StoreCase, PutTwiceKeepsOneRecordWithTheSecondBlob) {
    const std::regex entry(
        "\\[\n  \\{\n    \"account\" : \"u1\",\n    \"hasAsset\" : false,\n    \"key\" : \"k\\\\/2\",\n"
        "    \"recordName\" : \"cb_backup_k_2__u1\",\n    \"updatedAt\" : \"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)\"\n  \\}\n\\]\n");
    RunResult first = put("u1", "k/2", "first blob");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out + first.err, "");
    RunResult second = put("u1", "k/2", allBytes());
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(get("u1", "k/2"), allBytes());
    RunResult list = tool({"list"});
    std::smatch match;
    ASSERT_TRUE(std::regex_match(list.out, match, entry)) << list.out;
    // updatedAt is the time of the put, in UTC.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &utc);
    EXPECT_EQ(match[1].str().substr(0, 10), today);
    // Other account, same key: a separate record.
    EXPECT_EQ(put("u2", "k/2", "other").status, 0);
    EXPECT_EQ(get("u1", "k/2"), allBytes());
    EXPECT_EQ(get("u2", "k/2"), "other");
}

TEST_P(StoreCase, RecordNamesFollowTheSafeScheme) {
    ASSERT_EQ(put("Ä1_x", "a-b c", "x").status, 0);
    ASSERT_EQ(put("u1", "k/2", "y").status, 0);
    // Accounts that sanitise alike name the same record, which stays with
    // the one that put it.
    ASSERT_EQ(put("user.example", "k", "first").status, 0);
    RunResult taken = put("user,example", "k", "second");
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.err, "Error: the record name cb_backup_k__user_example is held by a record of another account or key\n");
    EXPECT_EQ(get("user.example", "k"), "first");
    RunResult list = tool({"list"});
    EXPECT_NE(list.out.find("\"recordName\" : \"cb_backup_a_b_c__Ä1_x\""), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\"recordName\" : \"cb_backup_k_2__u1\""), std::string::npos);
    EXPECT_NE(list.out.find("\"recordName\" : \"cb_backup_k__user_example\""), std::string::npos);
    EXPECT_NE(list.out.find("\"account\" : \"user.example\""), std::string::npos);
    EXPECT_EQ(list.out.find("\"account\" : \"user,example\""), std::string::npos);
}

TEST_P(StoreCase, AwkwardKeysRoundTrip) {
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"quote\"s", "\"quote\\\"s\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"a/b//c", "\"a\\/b\\/\\/c\""},
        {"x'); DROP TABLE backup_record; DROP TABLE brindle_backup_record; --", "\"x'); DROP TABLE backup_record; DROP TABLE brindle_backup_record; --\""},
        {"\x01\x02\x7f\xc3\xa9\t\n", "\"\\u0001\\u0002\x7f\xc3\xa9\\t\\n\""},
        {"bad\xff\xfe utf8", "\"bad\xef\xbf\xbd\xef\xbf\xbd utf8\""},
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string blob = "blob " + std::to_string(i) + std::string("\0\xff", 2);
        RunResult r = put("acct'\"", keys[i].first, blob);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(get("acct'\"", keys[i].first), blob) << i;
    }
    RunResult list = tool({"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    for (const auto& [key, json] : keys) EXPECT_NE(list.out.find("\"key\" : " + json + ",\n"), std::string::npos) << json << "\n" << list.out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(tool({"delete", "acct'\"", keys[i].first}).status, 0);
    }
    EXPECT_EQ(tool({"list"}).out, "[]\n");
}

TEST_P(StoreCase, EmptyBlobIsStoredAsEmpty) {
    ASSERT_EQ(put("u", "empty", "").status, 0);
    writeFile(file("out"), "old");
    EXPECT_EQ(get("u", "empty"), "");
    EXPECT_NE(tool({"list"}).out.find("cb_backup_empty__u"), std::string::npos);
}

TEST_P(StoreCase, DeleteRemovesTheRecord) {
    ASSERT_EQ(put("u", "gone", "bytes").status, 0);
    RunResult del = tool({"delete", "u", "gone"});
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(del.out + del.err, "");
    EXPECT_EQ(get("u", "gone"), "");
    EXPECT_EQ(tool({"list"}).out, "[]\n");
}

TEST_P(StoreCase, AssetOnlyRecordReadsTheAssetFile) {
    ASSERT_EQ(tool({"status"}).status, 0);  // creates the store
    insertAssetOnlyRecord("cb_backup_doc__u", "doc.bin", "asset bytes\0!");
    EXPECT_EQ(get("u", "doc"), "asset bytes\0!");
    RunResult list = tool({"list"});
    EXPECT_NE(list.out.find("    \"hasAsset\" : true,\n    \"key\" : \"\",\n    \"recordName\" : \"cb_backup_doc__u\",\n"
                            "    \"updatedAt\" : \"\"\n"),
              std::string::npos)
        << list.out;
    // An asset value that would lead out of the asset folder is no asset file.
    insertAssetOnlyRecord("cb_backup_evil__u", "../../outside", "x");
    writeFile(file("out"), "old");
    EXPECT_EQ(get("u", "evil"), "");
    // A missing asset file reads as an empty blob.
    std::string folder;
    insertAssetOnlyRecord("cb_backup_lost__u", "lost.bin", "x", &folder);
    ASSERT_EQ(std::remove((folder + "/lost.bin").c_str()), 0);
    writeFile(file("out"), "old");
    EXPECT_EQ(get("u", "lost"), "");
    // A put replaces the whole record; its blob is what get reads.
    EXPECT_EQ(put("u", "doc", "blob wins").status, 0);
    EXPECT_EQ(get("u", "doc"), "blob wins");
}

TEST_P(StoreCase, FailedGetKeepsTheOutputPath) {
    ASSERT_EQ(put("u", "k", "new bytes").status, 0);
    // Replacing a folder fails, and the folder and its files stay as they
    // were (removing it first would have lost them).
    ASSERT_EQ(std::system(("mkdir -p '" + file("folder") + "'").c_str()), 0);
    writeFile(file("folder/keep"), "keep me");
    RunResult r = tool({"get", "u", "k", file("folder")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(readFile(file("folder/keep")), "keep me");
    EXPECT_EQ(folderEntries(work.path), (std::vector<std::string>{"folder", "in"}));
    // Nor can an unknown record empty a folder.
    EXPECT_EQ(tool({"get", "u", "none", file("folder")}).status, 1);
    EXPECT_EQ(readFile(file("folder/keep")), "keep me");
    RunResult missing = tool({"get", "u", "k", file("no/such/folder/out")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("Error: ", 0), 0u);
}

TEST_P(StoreCase, PutOfAMissingFileStoresNothing) {
    RunResult r = tool({"put", "u", "k", file("missing")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: cannot read file \"" + file("missing") + "\": No such file or directory\n");
    EXPECT_FALSE(fileExists(file("missing")));
    EXPECT_EQ(tool({"list"}).out, "[]\n");
}

TEST_P(StoreCase, SharedRecordNamesNeverCrossAccounts) {
    // Account "c" with key "a__b" and account "b__c" with key "a" both
    // name cb_backup_a__b__c.
    ASSERT_EQ(put("c", "a__b", "mine").status, 0);
    RunResult theft = put("b__c", "a", "theirs");
    EXPECT_EQ(theft.status, 1);
    EXPECT_EQ(theft.err, "Error: the record name cb_backup_a__b__c is held by a record of another account or key\n");
    writeFile(file("out"), "old");
    EXPECT_EQ(get("b__c", "a"), "");  // as for a record never put
    RunResult del = tool({"delete", "b__c", "a"});
    EXPECT_EQ(del.status, 0);
    EXPECT_EQ(del.out + del.err, "");
    EXPECT_EQ(get("c", "a__b"), "mine");
    // Large blobs the same.
    const std::string big(300000, 'L');
    ASSERT_EQ(put("c", "a__b", big).status, 0);
    EXPECT_EQ(put("b__c", "a", std::string(300000, 'X')).status, 1);
    EXPECT_EQ(get("b__c", "a"), "");
    EXPECT_EQ(get("c", "a__b"), big);
    if (GetParam() == "sqlite") {
        EXPECT_EQ(folderEntries(blobFolder(data.path, container)).size(), 1u);
    }
    // Accounts that differ only in bytes that are not UTF-8 list alike but
    // are told apart.
    ASSERT_EQ(put("u\xff", "k", "ff").status, 0);
    EXPECT_EQ(put("u\xfe", "k", "fe").status, 1);
    EXPECT_EQ(get("u\xfe", "k"), "");
    EXPECT_EQ(get("u\xff", "k"), "ff");
    // Once its owner deleted it, the name is free for the other.
    EXPECT_EQ(tool({"delete", "c", "a__b"}).status, 0);
    EXPECT_EQ(put("b__c", "a", "theirs").status, 0);
    EXPECT_EQ(get("b__c", "a"), "theirs");
    EXPECT_EQ(get("c", "a__b"), "");
}

TEST_P(StoreCase, RecordsOfOlderVersionsBelongToTheirAccountAndKey) {
    ASSERT_EQ(tool({"status"}).status, 0);  // creates the store
    sql("INSERT INTO " + table() + " (name, account, key, blob) VALUES ('cb_backup_a__b__c', 'c', 'a__b', " +
        hexBlob("6f6c64") + ")");
    EXPECT_EQ(get("b__c", "a"), "");
    EXPECT_EQ(put("b__c", "a", "theirs").status, 1);
    EXPECT_EQ(tool({"delete", "b__c", "a"}).status, 0);
    EXPECT_EQ(get("c", "a__b"), "old");
    ASSERT_EQ(put("c", "a__b", "new").status, 0);
    EXPECT_EQ(get("c", "a__b"), "new");
    EXPECT_EQ(put("b__c", "a", "theirs").status, 1);
}

TEST_P(StoreCase, DamagedBlobsAreRefusedAndTheOutputKept) {
    const std::string name = "cb_backup_small__u";
    const std::string damaged = "Error: the blob of " + name + " is damaged: it does not match the length and SHA-256 stored with it\n";
    auto expectRefused = [&](const std::string& expectedError) {
        writeFile(file("out"), "earlier backup");
        RunResult r = tool({"get", "u", "small", file("out")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, expectedError);
        EXPECT_EQ(readFile(file("out")), "earlier backup");
        EXPECT_EQ(folderEntries(work.path), (std::vector<std::string>{"in", "out"}));
    };
    ASSERT_EQ(put("u", "small", "small blob").status, 0);
    EXPECT_EQ(get("u", "small"), "small blob");
    // Other bytes of the same length, then fewer bytes. The embedded store
    // forgets the digest when a tool updates the blob, so the damage goes
    // around that.
    const std::string where = " WHERE name = '" + name + "'";
    if (GetParam() == "sqlite") sql("DROP TRIGGER backup_record_blob_replaced");
    sql("UPDATE " + table() + " SET blob = " + hexBlob("736d616c6c20626c6f63") + where);  // "small bloc"
    expectRefused(damaged);
    if (GetParam() == "sqlite") sql("DROP TRIGGER IF EXISTS backup_record_blob_replaced");
    sql("UPDATE " + table() + " SET blob = " + hexBlob("736d616c6c") + where);
    expectRefused(damaged);
    // A stored digest that is no digest cannot vouch for anything.
    sql("UPDATE " + table() + " SET blob_sha256 = 'not a digest'" + where);
    expectRefused("Error: the record " + name + " has a damaged checksum\n");
    sql("UPDATE " + table() + " SET blob_sha256 = NULL, blob_length = 5" + where);
    expectRefused("Error: the record " + name + " has a damaged checksum\n");
    // A record without any digest (put by an older version) reads as it is.
    sql("UPDATE " + table() + " SET blob_length = NULL" + where);
    EXPECT_EQ(get("u", "small"), "small");
    // An empty blob has a digest too.
    ASSERT_EQ(put("u", "small", "").status, 0);
    sql("UPDATE " + table() + " SET blob_length = 1" + where);
    expectRefused(damaged);
}

TEST_P(StoreCase, PutReadsASourceToItsEndWhateverItsSizeSays) {
    // Files of /proc say their size is 0.
    RunResult r = tool({"put", "u", "proc", "/proc/self/status"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got = get("u", "proc");
    EXPECT_EQ(got.rfind("Name:", 0), 0u) << got;
    EXPECT_NE(got.find("\nPid:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, StoreCase, ::testing::Values("sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, StoreCase, ::testing::Values("postgres"));

// Command line rules, which do not depend on the store.
TEST(SqliteCommandLine, UsageAndUnknownCommands) {
    TempFolder data;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, "Usage: brindlehq-cloudkit <status|setup|put|get> ...\n"},
        {{"status", "a", "b"}, "Usage: status <container>\n"},
        {{"status"}, "Usage: status <container>\n"},
        {{"list"}, "Usage: list <container>\n"},
        {{"setup", "a", "b"}, "Usage: setup <container>\n"},
        {{"put", "u", "k", "c"}, "Usage: put <accountId> <key> <blobPath> <container>\n"},
        {{"get", "u", "k", "o", "c", "x"}, "Usage: get <accountId> <key> <outPath> <container>\n"},
        {{"delete", "u", "c"}, "Usage: delete <accountId> <key> <container>\n"},
        {{"PUT", "u", "k", "f", "c"}, "Unknown command: PUT\n"},
        {{"", "c"}, "Unknown command: \n"},
        {{"lists", "c"}, "Unknown command: lists\n"},
    };
    for (const Case& c : cases) {
        RunResult r = runTool(c.args, data.path);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Nothing was opened or created for any of them.
    EXPECT_TRUE(folderEntries(data.path).empty());
}

TEST(SqliteCommandLine, ArgumentsCannotForgeLines) {
    TempFolder data;
    TempFolder work;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"x\ny"}, "Unknown command: x\\ny\n"},
        {{"x\r\ty", "c"}, "Unknown command: x\\r\\ty\n"},
        {{"\x1b[31mred\x7f", "c"}, "Unknown command: \\u001b[31mred\\u007f\n"},
        {{"back\\slash\xc2\x9b\xe2\x80\xa8!"}, "Unknown command: back\\\\slash\\u009b\\u2028!\n"},
        {{"bad\xff\xc3", "c"}, "Unknown command: bad\\xff\\xc3\n"},
        {{"caf\xc3\xa9"}, "Unknown command: caf\xc3\xa9\n"},
    };
    for (const Case& c : cases) {
        RunResult r = runTool(c.args, data.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // Paths in error lines are escaped the same way.
    const std::string missing = work.path + "/no\nsuch";
    RunResult put = runTool({"put", "u", "k", missing, "app"}, data.path);
    EXPECT_EQ(put.status, 1);
    EXPECT_EQ(put.err, "Error: cannot read file \"" + work.path + "/no\\nsuch\": No such file or directory\n");
}

TEST(SqliteContainers, IdentifiersNameFilesInsideTheDataFolder) {
    TempFolder data;
    TempFolder work;
    const std::vector<std::string> ids = {"..", ".", "a/../../b", "/abs/path", "", std::string(300, 'n'),
                                          std::string(300, 'n') + "2", "a.b", "a%2Eb", "../" + std::string(299, '.')};
    writeFile(work.path + "/in", "blob");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        writeFile(work.path + "/in", "blob " + std::to_string(i));
        RunResult r = runTool({"put", "u", "k", work.path + "/in", ids[i]}, data.path);
        ASSERT_EQ(r.status, 0) << ids[i] << ": " << r.err;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        RunResult r = runTool({"get", "u", "k", work.path + "/out", ids[i]}, data.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(work.path + "/out"), "blob " + std::to_string(i)) << ids[i];
    }
    // Only the tool's folder in the data home, and in it one file per container.
    EXPECT_EQ(folderEntries(data.path), std::vector<std::string>{"brindlehq-cloudkit"});
    const auto files = folderEntries(data.path + "/brindlehq-cloudkit");
    EXPECT_EQ(files.size(), ids.size());
    for (const auto& name : files) {
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.substr(name.size() - 8), ".sqlite3") << name;
    }
}

TEST(SqliteContainers, DataFolderDefaultsToTheHomeFolder) {
    TempFolder home;
    TempFolder work;
    writeFile(work.path + "/in", "x");
    // An unset or relative XDG_DATA_HOME falls back to ~/.local/share.
    EXPECT_EQ(runTool({"put", "u", "k", work.path + "/in", "app"}, "-", home.path).status, 0);
    EXPECT_EQ(runTool({"put", "u", "k2", work.path + "/in", "app"}, "relative/dir", home.path).status, 0);
    EXPECT_TRUE(fileExists(home.path + "/.local/share/brindlehq-cloudkit/app.sqlite3"));
    EXPECT_FALSE(fileExists("relative"));
    EXPECT_EQ(runTool({"list", "app"}, "-", home.path).out.find("cb_backup_k2__u") != std::string::npos, true);
}

TEST(SqliteContainers, UnusableStoreIsReportedNotHidden) {
    TempFolder data;
    TempFolder work;
    // The tool's folder is a file: the store cannot be opened.
    writeFile(data.path + "/brindlehq-cloudkit", "not a folder");
    EXPECT_EQ(runTool({"status", "app"}, data.path).out, "{\"available\": false}\n");
    writeFile(work.path + "/in", "precious");
    RunResult put = runTool({"put", "u", "k", work.path + "/in", "app"}, data.path);
    EXPECT_EQ(put.status, 1);
    EXPECT_EQ(put.err.rfind("Error: ", 0), 0u);
    EXPECT_EQ(readFile(work.path + "/in"), "precious");  // the source file is never emptied
    writeFile(work.path + "/out", "earlier backup");
    RunResult get = runTool({"get", "u", "k", work.path + "/out", "app"}, data.path);
    EXPECT_EQ(get.status, 1);
    EXPECT_EQ(readFile(work.path + "/out"), "earlier backup");  // a failure is not an empty backup
    // A damaged database file: an error, never a crash or invalid output.
    std::remove((data.path + "/brindlehq-cloudkit").c_str());
    ASSERT_EQ(std::system(("mkdir '" + data.path + "/brindlehq-cloudkit'").c_str()), 0);
    writeFile(data.path + "/brindlehq-cloudkit/app.sqlite3", std::string(8192, 'G'));
    RunResult list = runTool({"list", "app"}, data.path);
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err.rfind("Error: ", 0), 0u) << list.err;
}

TEST(PostgresOnly, StatusTellsRefusedFromUnreachable) {
    TempFolder data;
    const std::string base = postgresBaseUrl();
    ASSERT_FALSE(base.empty());
    const std::string hostPort = base.substr(base.find('@') + 1);
    RunResult refused = runTool({"status", "postgresql://postgres:wrong-password@" + hostPort}, data.path);
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_EQ(refused.out, "{\"available\": false}\n");
    RunResult noUser = runTool({"status", "postgres://nobody@" + hostPort}, data.path);
    EXPECT_EQ(noUser.out, "{\"available\": false}\n");
    // Port 1 on loopback has no server.
    RunResult unreachable = runTool({"status", "postgresql://postgres:x@127.0.0.1:1/postgres"}, data.path);
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.out, "");
    EXPECT_EQ(unreachable.err.rfind("Error: connection to server at \"127.0.0.1\", port 1 failed:", 0), 0u) << unreachable.err;
    EXPECT_EQ(std::count(unreachable.err.begin(), unreachable.err.end(), '\n'), 1);
    // Refused credentials are an error for the record commands.
    RunResult list = runTool({"list", "postgresql://postgres:wrong-password@" + hostPort}, data.path);
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.err.rfind("Error: ", 0), 0u);
}

TEST(PostgresOnly, PasswordsAndNoticesStayOffTheOutput) {
    TempFolder data;
    TempFolder work;
    TempDatabase database;
    ASSERT_FALSE(database.url.empty());
    const std::string& container = database.url;
    auto file = [&](const std::string& name) { return work.path + "/" + name; };
    // Notices the server sends while connecting (about a setting of the
    // URI) are not for the host either.
    const std::string chatty = container + "?application_name=" + std::string(100, 'a');
    for (const std::vector<std::string>& args : {std::vector<std::string>{"status", chatty}, {"setup", chatty}, {"list", chatty}}) {
        RunResult r = runTool(args, data.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << args[0];
    }
    writeFile(file("in"), "bytes");
    RunResult putRun = runTool({"put", "u", "k", file("in"), chatty}, data.path);
    RunResult getRun = runTool({"get", "u", "k", file("out"), chatty}, data.path);
    EXPECT_EQ(putRun.status + getRun.status, 0);
    EXPECT_EQ(putRun.out + putRun.err + getRun.out + getRun.err, "");
    EXPECT_EQ(readFile(file("out")), "bytes");
    // Malformed URIs whose messages quote the password, as written or in
    // part. The message stays, the password does not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"postgresql://postgres:s3cr%zzet@127.0.0.1:1/x", "s3cr"},
        {"postgresql://postgres@127.0.0.1:1/x?password=hunter=33", "hunter"},
        {"postgresql://postgres:hunter22@[::1/x", "hunter22"},
        {"postgresql://postgres:hunter22@127.0.0.1:1/x?sslmode=nonsense", "hunter22"},
        {"postgres://postgres@127.0.0.1:1/x?password=open%20sesame&nonsense=1", "sesame"},
        {"postgresql://postgres:hunter22@127.0.0.1:1/x", "hunter22"},
    };
    for (const auto& [uri, secret] : cases) {
        for (const char* command : {"status", "list"}) {
            RunResult r = runTool({command, uri}, data.path);
            EXPECT_EQ(r.status, 1) << uri;
            EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    RunResult token = runTool({"status", cases[0].first}, data.path);
    EXPECT_EQ(token.err, "Error: invalid percent-encoded token: \"***\"\n");
}

namespace {

// Waits up to timeoutSeconds for one notification on the listening
// connection; returns its channel and payload.
std::optional<std::pair<std::string, std::string>> nextNotification(PGconn* conn, int timeoutSeconds) {
    for (int waited = 0; waited < timeoutSeconds * 10; ++waited) {
        PQconsumeInput(conn);
        if (PGnotify* note = PQnotifies(conn)) {
            std::pair<std::string, std::string> got{note->relname, note->extra};
            PQfreemem(note);
            return got;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(PQsocket(conn), &readable);
        timeval slice{0, 100000};
        select(PQsocket(conn) + 1, &readable, nullptr, nullptr, &slice);
    }
    return std::nullopt;
}

} // namespace

TEST(PostgresOnly, SetupSendsANotificationForEveryChange) {
    TempFolder data;
    TempFolder work;
    TempDatabase database;
    ASSERT_FALSE(database.url.empty());
    ASSERT_EQ(runTool({"setup", database.url}, data.path).status, 0);
    PGconn* listener = PQconnectdb(database.url.c_str());
    ASSERT_EQ(PQstatus(listener), CONNECTION_OK) << PQerrorMessage(listener);
    PQclear(PQexec(listener, "LISTEN \"brindlehq-backup-v1\""));
    writeFile(work.path + "/in", "pushed");
    ASSERT_EQ(runTool({"put", "u1", "k/2", work.path + "/in", database.url}, data.path).status, 0);
    auto note = nextNotification(listener, 20);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->first, "brindlehq-backup-v1");
    EXPECT_EQ(note->second, "cb_backup_k_2__u1");
    // One notification per put, even though it replaces the row.
    ASSERT_EQ(runTool({"put", "u1", "k/2", work.path + "/in", database.url}, data.path).status, 0);
    ASSERT_EQ(runTool({"delete", "u1", "k/2", database.url}, data.path).status, 0);
    auto second = nextNotification(listener, 20);
    auto third = nextNotification(listener, 20);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->second, "cb_backup_k_2__u1");
    EXPECT_EQ(third->second, "cb_backup_k_2__u1");
    // A name too long for a payload still announces a change, without it.
    ASSERT_EQ(runTool({"put", "u", std::string(9000, 'L'), work.path + "/in", database.url}, data.path).status, 0);
    auto longName = nextNotification(listener, 20);
    ASSERT_TRUE(longName);
    EXPECT_EQ(longName->second, "");
    PQfinish(listener);
}

// Large blobs of the embedded store live in files of their own.
namespace {

struct SqliteBlobFiles : ::testing::Test {
    TempFolder data;
    TempFolder work;
    const std::string container = "blob.files";
    std::string folder() { return blobFolder(data.path, container); }
    std::string database() { return databasePath(data.path, container); }
    RunResult put(const std::string& key, const std::string& content) {
        writeFile(work.path + "/in", content);
        return runTool({"put", "u", key, work.path + "/in", container}, data.path);
    }
    std::string get(const std::string& key) {
        RunResult r = runTool({"get", "u", key, work.path + "/out", container}, data.path);
        if (r.status != 0) return "<status " + std::to_string(r.status) + ": " + r.err + ">";
        return readFile(work.path + "/out");
    }
    std::string stored(const std::string& key) { return storedBlob(data.path, container, "cb_backup_" + key + "__u"); }
    std::string fileOf(const std::string& key) { return storedBlobFile(data.path, container, "cb_backup_" + key + "__u"); }
};

std::string large(char fill, std::size_t size = 1u << 20) {
    std::string bytes(size, fill);
    for (std::size_t i = 0; i < size; i += 997) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

} // namespace

TEST_F(SqliteBlobFiles, LargeBlobsHaveAFileAndReplacedFilesGo) {
    ASSERT_EQ(put("k", large('a')).status, 0);
    const std::string first = fileOf("k");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{first});
    EXPECT_EQ(readFile(folder() + "/" + first), large('a'));
    EXPECT_EQ(sqliteQuery(database(), "SELECT typeof(blob) FROM backup_record"), "null");
    EXPECT_EQ(get("k"), large('a'));
    // A second put writes a new file and removes the old one.
    ASSERT_EQ(put("k", large('b', 3u << 20)).status, 0);
    const std::string second = fileOf("k");
    EXPECT_NE(second, first);
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{second});
    EXPECT_EQ(get("k"), large('b', 3u << 20));
    // A small blob goes into the row, and the file it replaces goes too.
    ASSERT_EQ(put("k", "small").status, 0);
    EXPECT_EQ(fileOf("k"), "");
    EXPECT_EQ(stored("k"), "small");
    EXPECT_TRUE(folderEntries(folder()).empty());
    EXPECT_EQ(get("k"), "small");
    // Delete removes the row, then its file.
    ASSERT_EQ(put("k", large('c')).status, 0);
    ASSERT_EQ(put("other", large('d')).status, 0);
    ASSERT_EQ(runTool({"delete", "u", "k", container}, data.path).status, 0);
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{fileOf("other")});
    writeFile(work.path + "/out", "old");
    EXPECT_EQ(get("k"), "");
    EXPECT_EQ(get("other"), large('d'));
    // The listing does not change with where the bytes are.
    RunResult list = runTool({"list", container}, data.path);
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '{'), 1) << list.out;
    EXPECT_NE(list.out.find("    \"hasAsset\" : false,\n    \"key\" : \"other\",\n    \"recordName\" : \"cb_backup_other__u\",\n"),
              std::string::npos)
        << list.out;
}

TEST_F(SqliteBlobFiles, PutFromAPipeAndAnUnreadableSource) {
    // A source without a size (a pipe) is streamed into a file.
    const std::string fifo = work.path + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        writeFile(fifo, large('p', 200000));
        ::_exit(0);
    }
    RunResult r = runTool({"put", "u", "piped", fifo, container}, data.path);
    waitTool(writer);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("piped"), large('p', 200000));
    // A folder cannot be read: the error names it, and nothing is stored or left.
    RunResult folderPut = runTool({"put", "u", "dir", work.path, container}, data.path);
    EXPECT_EQ(folderPut.status, 1);
    EXPECT_EQ(folderPut.err, "Error: cannot read file \"" + work.path + "\": Is a directory\n");
    EXPECT_EQ(stored("dir"), "<no row>");
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{fileOf("piped")});
}

TEST_F(SqliteBlobFiles, OlderDatabasesWithBlobsInTheRowStillWork) {
    ASSERT_EQ(std::system(("mkdir -p '" + data.path + "/brindlehq-cloudkit'").c_str()), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode = WAL;"
                           "CREATE TABLE backup_record (name TEXT PRIMARY KEY NOT NULL, account TEXT, key TEXT,"
                           " updated_at INTEGER, asset TEXT, blob BLOB);"
                           "CREATE TABLE subscription (id TEXT PRIMARY KEY NOT NULL, content_available INTEGER NOT NULL);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::string bytes = large('o');
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO backup_record (name, account, key, updated_at, blob) VALUES ('cb_backup_k__u', 'u', 'k', 0, ?1)",
                       -1, &statement, nullptr);
    sqlite3_bind_blob(statement, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    EXPECT_EQ(get("k"), bytes);
    RunResult list = runTool({"list", container}, data.path);
    EXPECT_NE(list.out.find("\"updatedAt\" : \"1970-01-01T00:00:00Z\""), std::string::npos) << list.out;
    // A put moves the record's blob into a file; later gets read that.
    ASSERT_EQ(put("k", large('n')).status, 0);
    EXPECT_FALSE(fileOf("k").empty());
    EXPECT_EQ(get("k"), large('n'));
    // Bytes in the row win over a file the row also names (an older tool
    // replaced the blob and knew nothing of the file).
    const std::string file = fileOf("k");
    sqliteQuery(database(), "UPDATE backup_record SET blob = x'6e6577' WHERE name = 'cb_backup_k__u'");
    EXPECT_EQ(get("k"), "new");
    ASSERT_EQ(put("k", large('m')).status, 0);
    EXPECT_FALSE(fileExists(folder() + "/" + file));
    // The database gained the columns of this version.
    EXPECT_EQ(sqliteQuery(database(), "SELECT count(*) FROM pragma_table_info('backup_record')"
                                      " WHERE name IN ('blob_length', 'blob_sha256', 'owner')"),
              "3");
    EXPECT_EQ(sqliteQuery(database(), "SELECT blob_length FROM backup_record"), std::to_string(large('m').size()));
}

TEST_F(SqliteBlobFiles, ALostBlobFileIsAnErrorNotAnEmptyBackup) {
    ASSERT_EQ(put("k", large('a')).status, 0);
    ASSERT_EQ(std::remove((folder() + "/" + fileOf("k")).c_str()), 0);
    writeFile(work.path + "/out", "earlier backup");
    RunResult r = runTool({"get", "u", "k", work.path + "/out", container}, data.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the blob file of cb_backup_k__u is missing: " + folder() + "/" + fileOf("k") + "\n");
    EXPECT_EQ(readFile(work.path + "/out"), "earlier backup");
    // A stored name that would lead out of the folder is never opened.
    writeFile(data.path + "/brindlehq-cloudkit/secret", "must not be read");
    sqliteQuery(database(), "UPDATE backup_record SET blob_file = '../secret' WHERE name = 'cb_backup_k__u'");
    r = runTool({"get", "u", "k", work.path + "/out", container}, data.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the record cb_backup_k__u names no valid blob file\n");
    EXPECT_EQ(readFile(work.path + "/out"), "earlier backup");
    // Neither a put nor a delete removes it.
    ASSERT_EQ(put("k", large('b')).status, 0);
    EXPECT_EQ(get("k"), large('b'));
    ASSERT_EQ(runTool({"delete", "u", "k", container}, data.path).status, 0);
    EXPECT_EQ(readFile(data.path + "/brindlehq-cloudkit/secret"), "must not be read");
}

TEST_F(SqliteBlobFiles, APutRemovesOnlyAbandonedFiles) {
    ASSERT_EQ(put("k", large('a')).status, 0);
    const std::string dir = folder();
    const std::string orphan = std::string(32, 'e') + ".blob";  // from a put that ended before its commit
    const std::string abandoned = ".tmp-" + std::string(32, 'a');
    const std::string recent = ".tmp-" + std::string(32, 'b');
    const std::string writing = ".tmp-" + std::string(32, 'c');
    for (const std::string& name : {orphan, abandoned, recent, writing, std::string("notes.txt")}) writeFile(dir + "/" + name, "x");
    for (const std::string& name : {orphan, abandoned, writing})
        ASSERT_EQ(std::system(("touch -d '-1 hour' '" + dir + "/" + name + "'").c_str()), 0);
    // A writer that still holds its lock is at work, however old its file.
    const int held = ::open((dir + "/" + writing).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_EQ(put("other", "small").status, 0);
    std::vector<std::string> left = {fileOf("k"), recent, writing, "notes.txt"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(folderEntries(dir), left);
    ::close(held);
    ASSERT_EQ(put("other", "small again").status, 0);
    left.erase(std::find(left.begin(), left.end(), writing));
    EXPECT_EQ(folderEntries(dir), left);
    EXPECT_EQ(get("k"), large('a'));
}

TEST_F(SqliteBlobFiles, ATruncatedOrAlteredBlobFileIsRefused) {
    ASSERT_EQ(put("k", large('a')).status, 0);
    const std::string path = folder() + "/" + fileOf("k");
    const std::string error = "Error: the blob of cb_backup_k__u is damaged: it does not match the length and SHA-256 stored with it\n";
    auto expectRefused = [&] {
        writeFile(work.path + "/out", "earlier backup");
        RunResult r = runTool({"get", "u", "k", work.path + "/out", container}, data.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, error);
        EXPECT_EQ(readFile(work.path + "/out"), "earlier backup");
        EXPECT_EQ(folderEntries(work.path), (std::vector<std::string>{"in", "out"}));
    };
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    expectRefused();
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    expectRefused();
    // Whole length, one byte changed.
    std::string altered = large('a');
    altered[altered.size() / 2] ^= 1;
    writeFile(path, altered);
    expectRefused();
    // Nothing reaches a FIFO either (its reader sees the end at once).
    const std::string fifo = work.path + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RunResult r = runTool({"get", "u", "k", fifo, container}, data.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error);
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), 0);
    ::close(reader);
    // Whole again, it reads.
    writeFile(path, large('a'));
    EXPECT_EQ(get("k"), large('a'));
}

TEST_F(SqliteBlobFiles, PutOfALargeSourceThatSaysItIsEmpty) {
    // /proc/kallsyms says 0 bytes and holds megabytes.
    struct stat info {};
    if (::stat("/proc/kallsyms", &info) != 0 || info.st_size != 0 || readFile("/proc/kallsyms").size() < (256u << 10))
        GTEST_SKIP() << "no large /proc/kallsyms here";
    RunResult r = runTool({"put", "u", "syms", "/proc/kallsyms", container}, data.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fileOf("syms").empty());  // too large for the row
    const std::string got = get("syms");
    EXPECT_GE(got.size(), 256u << 10);
    EXPECT_EQ(got.substr(0, 4096), readFile("/proc/kallsyms").substr(0, 4096));
    EXPECT_EQ(sqliteQuery(database(), "SELECT blob_length FROM backup_record WHERE name = 'cb_backup_syms__u'"),
              std::to_string(got.size()));
}

TEST_F(SqliteBlobFiles, GetReplacesWhatLinksLeadToAndWritesIntoDevices) {
    ASSERT_EQ(put("small", "small blob").status, 0);
    ASSERT_EQ(put("big", large('b')).status, 0);
    const std::string w = work.path;
    auto isLink = [](const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    };
    ASSERT_EQ(::mkdir((w + "/sub").c_str(), 0700), 0);
    writeFile(w + "/sub/target", "old");
    ASSERT_EQ(::symlink("sub/target", (w + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(std::string(w + "/link").c_str(), (w + "/chain").c_str()), 0);
    for (const std::string& key : {std::string("small"), std::string("big")}) {
        RunResult r = runTool({"get", "u", key, w + "/chain", container}, data.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(isLink(w + "/chain"));
        EXPECT_TRUE(isLink(w + "/link"));
        EXPECT_EQ(readFile(w + "/sub/target"), key == "small" ? "small blob" : large('b'));
    }
    EXPECT_EQ(folderEntries(w + "/sub"), std::vector<std::string>{"target"});
    // A dangling link: the file it names is made.
    ASSERT_EQ(::symlink("sub/new", (w + "/dangling").c_str()), 0);
    EXPECT_EQ(runTool({"get", "u", "small", w + "/dangling", container}, data.path).status, 0);
    EXPECT_TRUE(isLink(w + "/dangling"));
    EXPECT_EQ(readFile(w + "/sub/new"), "small blob");
    // A link to a folder, or a loop of links: an error, and they stay.
    ASSERT_EQ(::symlink("sub", (w + "/folderlink").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (w + "/loop").c_str()), 0);
    for (const std::string name : {"folderlink", "loop"}) {
        RunResult r = runTool({"get", "u", "small", w + "/" + name, container}, data.path);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err.rfind("Error: cannot write file", 0), 0u) << r.err;
        EXPECT_TRUE(isLink(w + "/" + name));
    }
    // A FIFO is written to, and stays a FIFO; without a reader it is an
    // error rather than a wait.
    const std::string fifo = w + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunResult alone = runTool({"get", "u", "small", fifo, container}, data.path);
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err.rfind("Error: cannot write file \"" + fifo + "\"", 0), 0u) << alone.err;
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RunResult piped = runTool({"get", "u", "small", fifo, container}, data.path);
    EXPECT_EQ(piped.status, 0) << piped.err;
    char buffer[64] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer, 10), "small blob");
    ::close(reader);
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // A device stays a device (a null device of our own, so that nothing
    // of the system is at stake).
    if (::geteuid() == 0) {
        const std::string device = w + "/null";
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        for (const std::string& key : {std::string("small"), std::string("big")}) {
            RunResult r = runTool({"get", "u", key, device, container}, data.path);
            EXPECT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(::lstat(device.c_str(), &info), 0);
            EXPECT_TRUE(S_ISCHR(info.st_mode));
        }
    }
    for (const std::string& name : folderEntries(w)) EXPECT_NE(name.rfind(".brindlehq-cloudkit", 0), 0u) << name;
}

TEST_F(SqliteBlobFiles, GetRemovesTemporariesThatEndedRunsLeft) {
    ASSERT_EQ(put("k", "blob").status, 0);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    waitTool(child);
    const std::string dead = std::to_string(child);
    const std::string mine = std::to_string(::getpid());
    const std::string p = ".brindlehq-cloudkit-";
    const std::string w = work.path + "/";
    const std::vector<std::string> gone = {p + dead + "-aB3dE9", p + mine + "-Xx7xx7", p + "Ab12Cd"};
    const std::vector<std::string> kept = {p + mine + "-Zz9zz9", p + mine + "-Yy8yy8", p + "Qw34Er",
                                           p + dead + "-toolong7", "notes.txt"};
    for (const auto& name : gone) writeFile(w + name, "partial");
    for (const auto& name : kept) writeFile(w + name, "partial");
    // Older than the limits, but one of them still locked by its writer.
    for (const std::string& name : {p + mine + "-Xx7xx7", p + mine + "-Yy8yy8", p + "Ab12Cd"})
        ASSERT_EQ(std::system(("touch -d '-2 hours' '" + w + name + "'").c_str()), 0);
    const int held = ::open((w + p + mine + "-Yy8yy8").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(get("k"), "blob");
    std::vector<std::string> left = kept;
    left.insert(left.end(), {"in", "out"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(folderEntries(work.path), left);
    ::close(held);
}

TEST(PostgresOnly, OlderTablesGainTheNewColumns) {
    TempFolder data;
    TempFolder work;
    TempDatabase database;
    ASSERT_FALSE(database.url.empty());
    pgQuery(database.url, "CREATE TABLE brindle_backup_record (name text PRIMARY KEY, account text, key text,"
                          " updated_at timestamptz, asset text, blob bytea)");
    pgQuery(database.url, "CREATE TABLE brindle_subscription (id text PRIMARY KEY, content_available boolean NOT NULL)");
    pgQuery(database.url, "INSERT INTO brindle_backup_record (name, account, key, blob) VALUES ('cb_backup_k__u', 'u', 'k', 'old')");
    RunResult r = runTool({"get", "u", "k", work.path + "/out", database.url}, data.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(work.path + "/out"), "old");
    EXPECT_EQ(pgQuery(database.url, "SELECT count(*) FROM information_schema.columns WHERE table_name = 'brindle_backup_record'"
                                    " AND column_name IN ('blob_length', 'blob_sha256', 'owner')"),
              "3");
    writeFile(work.path + "/in", "new");
    ASSERT_EQ(runTool({"put", "u", "k", work.path + "/in", database.url}, data.path).status, 0);
    EXPECT_EQ(pgQuery(database.url, "SELECT blob_length || ' ' || blob_sha256 FROM brindle_backup_record"),
              "3 " + cloudkit::sha256Hex("new"));
}
