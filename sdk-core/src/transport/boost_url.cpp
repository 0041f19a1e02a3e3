// The URI parser is used header-only; its implementation is compiled once,
// here, for the whole library.
#include <boost/url/src.hpp>
