/*
 * renew.conf: "KEY VALUE" lines in stanzas, each opened by "lineage";
 * "#" starts a comment line; "programs" and "state-dir" stand before the
 * first stanza. The stanza whose lineage is the renewed one (its path, or
 * its name under live/) is ours.
 */
#ifndef ZELRENEW_CONFIG_H
#define ZELRENEW_CONFIG_H

#include <string>
#include <vector>

struct rnConfig {
	std::string programs; /* empty: beside zel-renew */
	std::string stateDir; /* empty: the default */
	bool found = false;   /* a stanza names the lineage */
	std::string identity, nssDir, store, tokenPasswordFile, storePasswordFile;
	std::string caFile, host, hsmConf, spool;
};

/* TEXT's lines, without their newlines; a last line may lack one. Both
 * renew.conf and a SoftHSM2 configuration are read this way. */
std::vector<std::string> linesOf(const std::string &text);

/*
 * Parses TEXT (read from PATH, which the lines name) for the lineage
 * LINEAGE (its whole path) whose name is NAME. 0, or -1 with *why set to
 * the one line that says what is wrong.
 */
int parseConfig(const std::string &path, const std::string &text, const std::string &lineage,
    const std::string &name, rnConfig *c, std::string *why);

#endif
