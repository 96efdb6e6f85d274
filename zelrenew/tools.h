/*
 * The programs a renewal runs, as it runs them: zel-load (the rehearsal
 * and the real load), kvadm on a store, the token job.
 */
#ifndef ZELRENEW_TOOLS_H
#define ZELRENEW_TOOLS_H

#include <string>
#include <vector>

#include "token.h"

/* zel-load's arguments for the folder NSS and the store STORE: the
 * rehearsal (REHEARSE) or the real load. */
std::vector<std::string> loadArgs(const std::string &nss, const std::string &store, bool rehearse);

/* The environment of a program we run: kPath, and SOFTHSM2_CONF when
 * HSMCONF is set. */
std::vector<std::string> envWith(const std::string &hsmConf);

/* The real load; "" when it passed, else zel-load's line. */
std::string realLoad();

/* The token job on the folder NSS (CHANGE: put the new certificate on
 * it), with the token password. One of RN_TOKEN_*. */
int tokenJob(const std::string &nss, const std::string &hsmConf, bool change, rnTokenResult *res);

/* The line for a token job's failure CODE. */
std::string tokenFailure(int code, const rnTokenResult &res);

/* kvadm -s STORE ARGS with the store password on its standard input; a
 * failure is fail(WHAT: kvadm's line). */
void kvadm(const std::string &store, std::vector<std::string> args, const std::string &what);

#endif
