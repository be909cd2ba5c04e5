#include "sort/suffix_source.h"
