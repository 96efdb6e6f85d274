#include "keyindex.h"

#include <string.h>

#include <openssl/evp.h>

#include <keyvault.h>

#include "kvstore.h"
#include "record.h"

// The kind of a key whose public view cannot be read.
static const long long unknownType = -1;

static const char indexSchema[] =
    "CREATE TABLE IF NOT EXISTS key_index("
    " key INTEGER PRIMARY KEY,"
    " user INTEGER NOT NULL,"
    " type INTEGER NOT NULL,"
    " key_id BLOB,"
    " public_key BLOB,"
    " sha256 BLOB);"
    "CREATE INDEX IF NOT EXISTS key_index_type ON key_index(user, type, key);"
    "CREATE INDEX IF NOT EXISTS key_index_id ON key_index(user, type, key_id);"
    "CREATE INDEX IF NOT EXISTS key_index_public ON key_index(user, public_key);";

std::string listBytes(nvlist_t *l, const char *name)
{
	uint8_t *a = nullptr;
	uint_t n = 0;
	if (l == nullptr || nvlist_lookup_uint8_array(l, name, &a, &n) != 0)
		return "";
	return std::string(reinterpret_cast<const char *>(a), n);
}

// Each part with its length first, so that no two lists of parts digest
// alike.
static void digestPart(EVP_MD_CTX *ctx, const std::string &part)
{
	unsigned char len[4] = {(unsigned char)(part.size() >> 24), (unsigned char)(part.size() >> 16),
	    (unsigned char)(part.size() >> 8), (unsigned char)part.size()};
	EVP_DigestUpdate(ctx, len, sizeof len);
	EVP_DigestUpdate(ctx, part.data(), part.size());
}

std::string publicKeyDigest(nvlist_t *l)
{
	const char *type = nullptr;
	if (l == nullptr || nvlist_lookup_string(l, KV_ATTR_KEY_TYPE, &type) != 0)
		return "";
	bool rsa = strcmp(type, "rsa") == 0;
	const char *names[2] = {rsa ? KV_ATTR_MODULUS : KV_ATTR_EC_PARAMS, rsa ? KV_ATTR_PUBLIC_EXPONENT : KV_ATTR_EC_POINT};
	std::string parts[2];
	for (int k = 0; k < 2; k++) {
		uint8_t *a = nullptr;
		uint_t n = 0;
		if (nvlist_lookup_uint8_array(l, names[k], &a, &n) != 0)
			return ""; // samePublicKey() matches it with nothing
		parts[k].assign(reinterpret_cast<const char *>(a), n);
	}
	unsigned char md[EVP_MAX_MD_SIZE];
	unsigned int mdLen = 0;
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
	if (ok) {
		digestPart(ctx, type);
		digestPart(ctx, parts[0]);
		digestPart(ctx, parts[1]);
		ok = EVP_DigestFinal_ex(ctx, md, &mdLen) == 1;
	}
	EVP_MD_CTX_free(ctx);
	if (!ok)
		die("cannot digest a public key");
	return std::string(reinterpret_cast<const char *>(md), mdLen);
}

static long long keySequence()
{
	sqlite3_stmt *st = prepare("SELECT seq FROM sqlite_sequence WHERE name = 'keys'");
	long long seq = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
	sqlite3_finalize(st);
	return seq;
}

bool keyIndexCurrent()
{
	sqlite3_stmt *st = prepare("SELECT value FROM meta WHERE name = 'key_index'"
	                           " AND EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'key_index')");
	std::string covered;
	if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr)
		covered = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
	sqlite3_finalize(st);
	return !covered.empty() && covered == std::to_string(keySequence());
}

static void markCovered()
{
	sqlite3_stmt *st = prepare("INSERT OR REPLACE INTO meta(name, value) VALUES ('key_index', ?1)");
	std::string seq = std::to_string(keySequence());
	sqlite3_bind_text(st, 1, seq.c_str(), -1, SQLITE_TRANSIENT);
	if (sqlite3_step(st) != SQLITE_DONE)
		sqlDie("cannot change the store");
	sqlite3_finalize(st);
}

static void bindBytes(sqlite3_stmt *st, int col, const std::string &b)
{
	if (b.empty())
		sqlite3_bind_null(st, col);
	else
		sqlite3_bind_blob(st, col, b.data(), (int)b.size(), SQLITE_TRANSIENT);
}

// The row of key ID of USER from its public view ATTRS.
static void indexRow(sqlite3_stmt *ins, long long id, long long user, const void *attrs, size_t attrsLen)
{
	nvlist_t *view = nullptr;
	sqlite3_bind_int64(ins, 1, id);
	sqlite3_bind_int64(ins, 2, user);
	if (kvRecordPublic(attrs, attrsLen, &view) != 0) {
		sqlite3_bind_int64(ins, 3, unknownType);
		for (int col = 4; col <= 6; col++)
			sqlite3_bind_null(ins, col);
	} else {
		uint32_t type = 0;
		if (nvlist_lookup_uint32(view, KV_ATTR_TYPE, &type) == 0)
			sqlite3_bind_int64(ins, 3, type);
		else
			sqlite3_bind_int64(ins, 3, 0);
		bindBytes(ins, 4, listBytes(view, KV_ATTR_ID));
		bindBytes(ins, 5, publicKeyDigest(view));
		// A certificate an earlier kvadm imported keeps its digest under
		// the bare name (record.h).
		std::string sha = listBytes(view, KV_ATTR_SHA256);
		if (sha.empty() && type == KV_TYPE_CERTIFICATE)
			sha = listBytes(view, "sha256");
		bindBytes(ins, 6, sha);
		nvlist_free(view);
	}
	if (sqlite3_step(ins) != SQLITE_DONE)
		sqlDie("cannot change the store");
	sqlite3_reset(ins);
	sqlite3_clear_bindings(ins);
}

static const char insertSql[] = "INSERT OR REPLACE INTO key_index(key, user, type, key_id, public_key, sha256)"
                                " VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

void keyIndexEnsure()
{
	if (keyIndexCurrent())
		return;
	exec(indexSchema);
	exec("DELETE FROM key_index");
	sqlite3_stmt *ins = prepare(insertSql);
	sqlite3_stmt *st = prepare("SELECT id, user, attrs FROM keys ORDER BY id");
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW)
		indexRow(ins, sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_blob(st, 2),
		    (size_t)sqlite3_column_bytes(st, 2));
	if (rc != SQLITE_DONE)
		sqlDie("cannot read the store");
	sqlite3_finalize(st);
	sqlite3_finalize(ins);
	markCovered();
}

keyIndexWriter keyIndexOpen()
{
	return {prepare(insertSql), prepare("SELECT attrs FROM keys WHERE id = ?1"), 0};
}

void keyIndexAdd(keyIndexWriter &w, long long id, long long user)
{
	sqlite3_bind_int64(w.row, 1, id);
	if (sqlite3_step(w.row) != SQLITE_ROW)
		sqlDie("cannot read the store");
	indexRow(w.ins, id, user, sqlite3_column_blob(w.row, 0), (size_t)sqlite3_column_bytes(w.row, 0));
	sqlite3_reset(w.row);
	w.added++;
}

void keyIndexClose(keyIndexWriter &w)
{
	sqlite3_finalize(w.ins);
	sqlite3_finalize(w.row);
	w.ins = w.row = nullptr;
	// A command that stored nothing leaves the file as it was.
	if (w.added > 0)
		markCovered();
}

static bool indexPresent()
{
	sqlite3_stmt *st = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'key_index'");
	bool present = sqlite3_step(st) == SQLITE_ROW;
	sqlite3_finalize(st);
	return present;
}

void keyIndexDrop(long long id)
{
	if (indexPresent())
		changeRows("DELETE FROM key_index WHERE key = ?1", id, 0);
}

void keyIndexDropGone()
{
	if (indexPresent())
		exec("DELETE FROM key_index WHERE key NOT IN (SELECT id FROM keys)");
}

static std::vector<long long> ids(sqlite3_stmt *st)
{
	std::vector<long long> out;
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW)
		out.push_back(sqlite3_column_int64(st, 0));
	if (rc != SQLITE_DONE)
		sqlDie("cannot read the store");
	sqlite3_finalize(st);
	return out;
}

std::vector<long long> indexedOfType(long long user, uint32_t type, bool unknown)
{
	// IN, not OR: each kind is a range of the index of its own.
	sqlite3_stmt *st = prepare("SELECT i.key FROM key_index i JOIN keys k ON k.id = i.key"
	                           " WHERE i.user = ?1 AND i.type IN (?2, ?3) ORDER BY i.key");
	sqlite3_bind_int64(st, 1, user);
	sqlite3_bind_int64(st, 2, type);
	sqlite3_bind_int64(st, 3, unknown ? unknownType : (long long)type);
	return ids(st);
}

std::vector<long long> indexedSame(long long user, uint32_t type, const std::string &keyId, const std::string &sha256)
{
	sqlite3_stmt *st = prepare("SELECT i.key FROM key_index i JOIN keys k ON k.id = i.key"
	                           " WHERE i.user = ?1 AND i.type = ?2 AND i.key_id = ?3"
	                           " AND (?4 IS NULL OR i.sha256 IS NULL OR i.sha256 = ?4) ORDER BY i.key");
	sqlite3_bind_int64(st, 1, user);
	sqlite3_bind_int64(st, 2, type);
	bindBytes(st, 3, keyId);
	bindBytes(st, 4, type == KV_TYPE_CERTIFICATE ? sha256 : std::string());
	return ids(st);
}

std::vector<long long> indexedByPublicKey(long long user, uint32_t type, const std::string &digest)
{
	sqlite3_stmt *st = prepare("SELECT i.key FROM key_index i JOIN keys k ON k.id = i.key"
	                           " WHERE i.user = ?1 AND i.public_key = ?2 AND i.type = ?3 ORDER BY i.key");
	sqlite3_bind_int64(st, 1, user);
	bindBytes(st, 2, digest);
	sqlite3_bind_int64(st, 3, type);
	return ids(st);
}
