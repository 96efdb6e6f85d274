/*
 * The lineage's new pair, read and checked before anything changes: the
 * chain's certificates (the server's first) and whether the key belongs
 * to the first and its time has come and not ended.
 */
#ifndef ZELRENEW_NEWPAIR_H
#define ZELRENEW_NEWPAIR_H

#include <string>
#include <vector>

struct rnNewPair {
	std::vector<std::string> chain; /* DER, the server certificate first */
};

/* KEYPEM and CHAINPEM are the files' bytes; NAMES name them in lines.
 * 0, or -1 with *why set. */
int checkNewPair(const std::string &keyPem, const std::string &chainPem, const std::string &keyName,
    const std::string &chainName, rnNewPair *p, std::string *why);

#endif
