#include "securearena.h"

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace zeltest {

bool secureArenaFlags(pid_t pid, size_t size, std::string *flags)
{
	struct mapping {
		unsigned long start = 0, end = 0;
		std::string perms, path, flags;
	};
	std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
	std::vector<mapping> maps;
	std::string line;
	while (std::getline(in, line)) {
		mapping m;
		char perms[8] = "", path[4096] = "";
		if (sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %4095s", &m.start, &m.end, perms, path) >= 3) {
			m.perms = perms;
			m.path = path;
			maps.push_back(m);
		} else if (line.rfind("VmFlags:", 0) == 0 && !maps.empty()) {
			maps.back().flags = line.substr(8);
		}
	}
	if (maps.empty())
		return false;
	flags->clear();
	unsigned long page = (unsigned long)sysconf(_SC_PAGESIZE);
	for (size_t i = 1; i + 1 < maps.size(); i++) {
		const mapping &before = maps[i - 1], &m = maps[i], &after = maps[i + 1];
		if (m.perms == "rw-p" && m.path.empty() && m.end - m.start == size && before.perms == "---p" &&
		    before.end == m.start && before.end - before.start == page && after.perms == "---p" &&
		    after.start == m.end && after.end - after.start == page)
			*flags = m.flags + " ";
	}
	return true;
}

} // namespace zeltest
