// Writes the seeds of zelemu's fuzz targets, made of the emulator tests'
// certificates and keys: real records, real chain blobs, real spool items.
//   zelemu_seeds RECORD_DIR CHAIN_DIR SHOW_DIR
#include <linux/audit.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "fixtures.h"
#include "proc.h"

using namespace zelemufx;

namespace {

void put(const std::string &dir, const std::string &name, const std::string &bytes)
{
	zeltest::writeFile(dir + "/" + name, bytes);
}

std::string record(char arch, int32_t cmd, int32_t len, uint64_t dp, bool wide)
{
	std::string r(1, arch);
	int32_t maxLen = 16 * 1024 * 1024;
	r.append(reinterpret_cast<const char *>(&maxLen), 4);
	int32_t fields[3] = {cmd, -1, len};
	r.append(reinterpret_cast<const char *>(fields), sizeof fields);
	if (wide) {
		r.append(4, '\0'); // padding before the pointer
		r.append(reinterpret_cast<const char *>(&dp), 8);
	} else {
		uint32_t dp32 = uint32_t(dp);
		r.append(reinterpret_cast<const char *>(&dp32), 4);
	}
	return r;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: zelemu_seeds RECORD_DIR CHAIN_DIR SHOW_DIR\n");
		return 2;
	}
	std::string records = argv[1], chains = argv[2], show = argv[3];
	const std::string rsa = chain3();
	const std::string ec = chainBlob({der("server-ec"), der("int"), der("root")});
	const std::string one = chainBlob({der("server")});
	const std::string rsaKey = packedKey("server.key"), ecKey = packedKey("server-ec.key");

	put(records, "x86_64-chain", record(0, 16, int32_t(rsa.size()), 0x7ffd12345670ull, true));
	put(records, "x86_64-key", record(0, 17, int32_t(rsaKey.size()), 0x55d0c0ffee00ull, true));
	put(records, "i386-chain", record(1, 16, int32_t(rsa.size()), 0xffd01234u, false));

	put(chains, "rsa-3", rsa);
	put(chains, "ec-3", ec);
	put(chains, "rsa-1", one);

	// The first byte picks the type: 0 a chain, 1 a key, 2 another.
	put(show, "chain-rsa", std::string(1, char(0)) + rsa);
	put(show, "chain-ec", std::string(1, char(0)) + ec);
	put(show, "key-rsa", std::string(1, char(1)) + rsaKey);
	put(show, "key-ec", std::string(1, char(1)) + ecKey);
	put(show, "other", std::string(1, char(2)) + "x");
	return 0;
}
