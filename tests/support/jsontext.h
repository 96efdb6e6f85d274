// The JSON documents our programs write, read back in a test with
// nlohmann-json: a value as a row writes it.
#ifndef ZELTEST_JSONTEXT_H
#define ZELTEST_JSONTEXT_H

#include <nlohmann/json.hpp>

#include <string>

namespace zeltest {

// V as a row shows it: a string as it is, anything else as JSON writes it
// (null, true, 12).
inline std::string jsonText(const nlohmann::json &v)
{
	return v.is_string() ? v.get<std::string>() : v.dump();
}

} // namespace zeltest

#endif
