#include "rows.h"

#include <ctype.h>

namespace zeltest {

std::string commandRowName(const std::string &program, const std::vector<std::string> &args)
{
	std::string name = program;
	for (const std::string &a : args)
		name += " " + a;
	return name;
}

std::string rowTestName(const std::string &what)
{
	std::string name;
	for (char c : what) {
		if (isalnum((unsigned char)c))
			name += c;
		else if (!name.empty() && name.back() != '_')
			name += '_';
	}
	while (!name.empty() && name.back() == '_')
		name.pop_back();
	return name;
}

} // namespace zeltest
