/* The header as a C program sees it, and the calls only C can make. */
#include <libnvpair.h>

int nvtest_add_boolean_value_int(nvlist_t *nvl, const char *name, int v)
{
	return nvlist_add_boolean_value(nvl, name, (boolean_t)v);
}
