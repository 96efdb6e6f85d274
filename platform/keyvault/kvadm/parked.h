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

// Wipes the 64 KiB of stack below the caller's frame, where the frames of
// the calls it has made lie: a decoder's copy of a password, a key's parts
// on their way into a list. On the machine's own stack, never a
// sanitizer's stand-in for it, and not inlined, so that it covers the
// frames those calls used.
void wipeStackBelow();

#endif
