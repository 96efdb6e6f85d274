// Seeds for keyvault_record_fuzz from a real store: for each key row, one
// input that opens the row as read (mode 0, its attributes and sealed
// blob) and one that seals the row's attribute list as a record's
// plaintext (mode 1).
//   keyvault_record_seeds STORE FOLDER
#include <stdio.h>
#include <string.h>

#include <string>

#include <sqlite3.h>

static bool writeSeed(const std::string &path, int mode, const void *attrs, int attrsLen,
    const void *rest, int restLen)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (f == nullptr || attrsLen > 0xffff)
		return false;
	unsigned char head[3] = {(unsigned char)mode, (unsigned char)(attrsLen & 0xff), (unsigned char)(attrsLen >> 8)};
	bool ok = fwrite(head, 1, 3, f) == 3 && fwrite(attrs, 1, (size_t)attrsLen, f) == (size_t)attrsLen &&
	          fwrite(rest, 1, (size_t)restLen, f) == (size_t)restLen;
	return fclose(f) == 0 && ok;
}

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: keyvault_record_seeds STORE FOLDER\n");
		return 2;
	}
	sqlite3 *db = nullptr;
	sqlite3_stmt *st = nullptr;
	if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
	    sqlite3_prepare_v2(db, "SELECT id, attrs, sealed FROM keys ORDER BY id", -1, &st, nullptr) != SQLITE_OK) {
		fprintf(stderr, "keyvault_record_seeds: %s\n", sqlite3_errmsg(db));
		return 1;
	}
	int n = 0;
	while (sqlite3_step(st) == SQLITE_ROW) {
		std::string base = std::string(argv[2]) + "/key" + std::to_string(sqlite3_column_int64(st, 0));
		const void *attrs = sqlite3_column_blob(st, 1);
		int attrsLen = sqlite3_column_bytes(st, 1);
		const void *sealed = sqlite3_column_blob(st, 2);
		int sealedLen = sqlite3_column_bytes(st, 2);
		if (!writeSeed(base + "-row", 0, attrs, attrsLen, sealed, sealedLen) ||
		    !writeSeed(base + "-list", 1, attrs, attrsLen, attrs, attrsLen)) {
			perror("keyvault_record_seeds");
			return 1;
		}
		n++;
	}
	sqlite3_finalize(st);
	sqlite3_close(db);
	printf("%d keys\n", n);
	return n > 0 ? 0 : 1;
}
