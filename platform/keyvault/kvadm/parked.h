// The private keys a command has read, kept in OpenSSL's secure heap while
// it waits for a password: a key list lives in the ordinary heap, so each
// private key's list is packed into the secure heap and freed (its memory
// wiped), and unpacked again once the password is in.
#ifndef KVADM_PARKED_H
#define KVADM_PARKED_H

// Parks every private key list of held().keys; a list the secure heap has
// no room for stays where it is. The places of held().keys stay, null.
void parkPrivateKeys();
// Puts every parked list back in its place; dies when one cannot be.
void unparkPrivateKeys();

#endif
