// Test-only: gathers the identity as both loaders do and prints it
// escaped, with what the process list shows of the command line.
#include "zelitem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void show(const char *name, const char *s)
{
	if (s == NULL) {
		printf("%s=(null)\n", name);
		return;
	}
	printf("%s=\"", name);
	for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
		if (*p == '"' || *p == '\\')
			printf("\\%c", *p);
		else if (*p < 0x20 || *p >= 0x7f)
			printf("\\x%02x", *p);
		else
			putchar(*p);
	}
	printf("\"\n");
}

int main(int argc, char **argv)
{
	char *realm, *user, *password;
	zelGetIdentity(argc, argv, &realm, &user, &password);
	show("realm", realm);
	show("user", user);
	show("password", password);

	FILE *f = fopen("/proc/self/cmdline", "rb");
	if (f != NULL) {
		printf("cmdline=");
		int c;
		while ((c = fgetc(f)) != EOF)
			putchar(c == 0 ? '|' : c);
		printf("\n");
		fclose(f);
	}
	// The -P copy is ours to release; left to the exit, the leak checker
	// reports it whenever no stale copy of the pointer survives on the stack.
	if (password != NULL) {
		explicit_bzero(password, strlen(password));
		free(password);
	}
	return 0;
}
