// kvadm as an administrator meets it. (Placeholder, filled below.)
#include <gtest/gtest.h>
