// Every block that OpenSSL frees in kvadm is wiped first. OpenSSL's PEM
// and DER decoders keep private keys in buffers of their own and free
// them without a wipe; from outside, only its allocator can reach them.
#ifndef KVADM_WIPEMEM_H
#define KVADM_WIPEMEM_H

// Installs the wiping allocator; must run before OpenSSL allocates
// anything. 0, or -1 when OpenSSL has allocated already.
int wipeOpenSslFrees();

#endif
