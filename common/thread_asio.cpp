// The network library's compiled code, in one object of the thread start: Asio starts threads of its own
// (a private scheduler, the resolver's work thread, thread_pool), and built here alone (every target that
// links common gets BOOST_ASIO_SEPARATE_COMPILATION) its thread starts are this object's imports, not those
// of every unit that uses a socket. The units that use Asio import the library's entry points instead, and
// the ones that start threads are on the list the build's objects are searched for.
#include <utility>  // before Asio under g++ 12 in C++20 (std::exchange)

#include <boost/asio/impl/src.hpp>
