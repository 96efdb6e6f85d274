// nvlists as text, for comparing lists in tests: what nvlist_print(), or
// another printer of its shape, writes for a list. Inline, so that each
// suite prints with the libnvpair it links: ours for the nvpair suite,
// zel::nvpair for the rest.
#ifndef ZELTEST_NVPRINT_H
#define ZELTEST_NVPRINT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>
#include <libnvpair.h>

namespace zeltest {

using NvPrinter = void (*)(FILE *, nvlist_t *);

// What PRINT writes for L (a null L is passed on as it is).
inline std::string nvText(nvlist_t *l, NvPrinter print = nvlist_print)
{
	char *text = nullptr;
	size_t len = 0;
	FILE *fp = open_memstream(&text, &len);
	if (fp == nullptr)
		return "<open_memstream failed>";
	print(fp, l);
	fclose(fp);
	std::string out(text, len);
	free(text);
	return out;
}

// The list that the packed bytes PACKED unpack to, as text; a test failure
// and "unpack: ERROR" when they do not unpack.
inline std::string unpackedText(std::string packed)
{
	nvlist_t *l = nullptr;
	int rc = nvlist_unpack(&packed[0], packed.size(), &l, 0);
	EXPECT_EQ(rc, 0);
	if (rc != 0)
		return "unpack: " + std::string(strerror(rc));
	std::string text = nvText(l);
	nvlist_free(l);
	return text;
}

} // namespace zeltest

#endif
