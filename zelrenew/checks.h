/*
 * The checks a renewal passes before anything is written: who may change
 * each file it reads, the passwords, the token's kind, the new pair.
 */
#ifndef ZELRENEW_CHECKS_H
#define ZELRENEW_CHECKS_H

/*
 * Everything before the journal, for R.conf: the lineage's files, the
 * password files (read into tokenPassword and storePassword), the CA
 * file, the store and its folder, the NSS folder, a file-backed token's
 * folder, and the new pair. R.keyFile, R.chainFile, R.store, R.nssDir,
 * R.hsmConf, R.tokenDir and R.pair are set; a failure is quit().
 */
void checkEverything();

#endif
