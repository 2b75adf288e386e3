// The compiled parts of Boost.JSON and Boost.URL, built here with libc++: Debian's libraries
// are built against libstdc++.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
