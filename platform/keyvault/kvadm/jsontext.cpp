#include "jsontext.h"

static std::string scalarText(const kvJson &v)
{
	return v.dump(-1, ' ', true, kvJson::error_handler_t::replace);
}

std::string jsonMembers(const kvJson &value)
{
	std::string out;
	for (auto it = value.begin(); it != value.end(); ++it)
		out += (out.empty() ? "" : ", ") + scalarText(kvJson(it.key())) + ": " + jsonText(it.value());
	return out;
}

std::string jsonText(const kvJson &value)
{
	if (value.is_object())
		return "{" + jsonMembers(value) + "}";
	if (value.is_array()) {
		std::string out;
		for (const kvJson &v : value)
			out += (out.empty() ? "" : ", ") + jsonText(v);
		return "[" + out + "]";
	}
	return scalarText(value);
}
