/*
 * zelemu serve [--listen ADDR:PORT] [--count N] DIR: the emulated
 * accelerator answers TLS 1.2 (ECDHE and AEAD ciphers only) and 1.3 with
 * what the driver holds in the spool DIR, its newest private key and its
 * newest certificate chain, presenting the chain in the order received.
 * An HTTP request gets a 200 answer naming the certificate's subject.
 * Once it listens it prints "listening on ADDR:PORT" on standard output.
 */
#ifndef ZELEMU_SERVE_H
#define ZELEMU_SERVE_H

/* ARGV[0] is "serve". Returns the exit status: 0 after N completed
 * handshakes have been answered, or on SIGINT or SIGTERM; 1, after one
 * line on standard error, when there is nothing to serve or the address
 * cannot be used. */
int serveMain(int argc, char **argv);

#endif
