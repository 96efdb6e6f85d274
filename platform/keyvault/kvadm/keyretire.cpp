// Which of a user's keys an import retires or finds stored already: found
// through the key index, so that no more of their records are opened than
// needed.
#include "keyrules.h"

#include <map>

#include <keyvault.h>

#include "keyindex.h"
#include "kvstore.h"
#include "storedkeys.h"

// The first private key of the user that opens, in id order: the one
// privpush hands over, as it passes over a record that does not open. Its
// record, with id -1 when there is none.
static storedKey handedOver(long long userId)
{
	for (long long id : indexedOfType(userId, KV_TYPE_PRIVATE_KEY, true)) {
		std::vector<storedKey> k = userRecords(userId, {id}, held().recordKey);
		if (!k.empty() && k[0].list != nullptr && listType(k[0].list) == KV_TYPE_PRIVATE_KEY)
			return k[0];
	}
	return {-1, nullptr, nullptr};
}

// The user's records that are the object L (sameObject()) and open, in id
// order: only those of its kind and key id are opened.
static std::vector<storedKey> heldCopies(long long userId, nvlist_t *l)
{
	std::vector<storedKey> out;
	std::string keyId = listBytes(l, KV_ATTR_ID);
	if (keyId.empty() || listType(l) == 0)
		return out;
	std::vector<long long> ids = indexedSame(userId, listType(l), keyId, listBytes(l, KV_ATTR_SHA256));
	for (const storedKey &k : userRecords(userId, ids, held().recordKey))
		if (k.list != nullptr && sameObject(k.list, l))
			out.push_back(k);
	return out;
}

// --replace: every private key of the user, and each certificate and public
// key of a public key of theirs, are retired; of an object the files bring
// that the user holds already, the first copy stays (and is not stored
// again), every further copy is retired; an object the files bring twice
// is stored once. The retired keys are deleted in the open transaction,
// with a line for each in LINES, in id order.
void retireKeys(long long userId, importRules *rules, std::vector<std::string> *lines)
{
	std::map<long long, std::string> retired;
	for (const storedKey &p : userRecords(userId, indexedOfType(userId, KV_TYPE_PRIVATE_KEY, false), nullptr)) {
		retired[p.id] = objectText(p.attrs);
		std::string digest = publicKeyDigest(p.attrs);
		if (digest.empty())
			continue;
		for (uint32_t type : {KV_TYPE_CERTIFICATE, KV_TYPE_PUBLIC_KEY})
			for (const storedKey &k : userRecords(userId, indexedByPublicKey(userId, type, digest), nullptr))
				if (samePublicKey(k.attrs, p.attrs))
					retired[k.id] = objectText(k.attrs);
	}
	std::vector<nvlist_t *> &keys = held().keys;
	rules->keptAs.assign(keys.size(), -1);
	rules->twinOf.assign(keys.size(), -1);
	for (size_t n = 0; n < keys.size(); n++) {
		for (size_t m = 0; m < n && rules->twinOf[n] < 0; m++)
			if (sameObject(keys[m], keys[n]))
				rules->twinOf[n] = (long long)m;
		if (rules->twinOf[n] >= 0)
			continue;
		std::vector<storedKey> copies = heldCopies(userId, keys[n]);
		for (size_t c = 0; c < copies.size(); c++) {
			if (c == 0) {
				rules->keptAs[n] = copies[c].id;
				retired.erase(copies[c].id);
			} else {
				retired[copies[c].id] = objectText(copies[c].attrs);
			}
		}
	}
	for (const auto &k : retired) {
		changeRows("DELETE FROM keys WHERE id = ?1 AND user = ?2", k.first, userId);
		keyIndexDrop(k.first);
		lines->push_back("retired key " + std::to_string(k.first) + ": " + k.second);
	}
}

// Leaves out of held().keys each object the user holds already, with a
// line for each in LINES, and warns when a new private key would stand
// behind the one privpush hands over.
void leaveOutHeld(long long userId, importRules *rules, std::vector<std::string> *lines)
{
	std::vector<nvlist_t *> &keys = held().keys;
	bool newPrivate = false;
	for (size_t n = 0; n < keys.size(); n++) {
		std::vector<storedKey> copies = heldCopies(userId, keys[n]);
		if (copies.empty()) {
			newPrivate = newPrivate || listType(keys[n]) == KV_TYPE_PRIVATE_KEY;
			continue;
		}
		lines->push_back("already stored as key " + std::to_string(copies[0].id) + ": " + objectText(keys[n]) + " of " +
		                 rules->sources[n]);
		nvlist_free(keys[n]);
		keys[n] = nullptr;
	}
	storedKey k = newPrivate ? handedOver(userId) : storedKey{-1, nullptr, nullptr};
	if (k.id >= 0)
		rules->warnings.push_back("warning: privpush hands over key " + std::to_string(k.id) + ", " +
		                          objectText(k.list) + ", not the new one; key-import --replace retires it");
}
