// The suffix-source base has no out-of-line parts: its operations are inline
// so that sources in other libraries link on their own.
#include "sort/suffix_source.h"
