// hotjournal DB: leaves a hot rollback journal beside the SQLite file DB,
// as a writer killed in the middle of a transaction would. The transaction
// empties every table with secure deletion on, so that every page in use
// is written, and its original goes into the journal first: played back
// into any database of the same page size, the journal puts DB's whole
// content there. For tests only.
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <sqlite3.h>

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: hotjournal DB\n");
		return 1;
	}
	sqlite3 *db = nullptr;
	int rc = sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr);
	std::vector<std::string> tables;
	sqlite3_stmt *st = nullptr;
	if (rc == SQLITE_OK)
		rc = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st,
		    nullptr);
	while (rc == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
		tables.push_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
	sqlite3_finalize(st);
	std::string sql = "PRAGMA journal_mode = DELETE; PRAGMA secure_delete = ON; BEGIN IMMEDIATE;";
	for (const std::string &t : tables)
		sql += " DELETE FROM \"" + t + "\";";
	if (rc == SQLITE_OK)
		rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
	// The changed pages go into the file, the journal synced first.
	if (rc == SQLITE_OK)
		rc = sqlite3_db_cacheflush(db);
	if (rc != SQLITE_OK || tables.empty()) {
		fprintf(stderr, "hotjournal: %s\n", rc != SQLITE_OK ? sqlite3_errmsg(db) : "no tables");
		return 1;
	}
	_exit(0); // no rollback, no commit: as if killed
}
