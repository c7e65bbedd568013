// Internal: a WebSocket on another path than the agents', on the server's thread.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <string>

#include "provider/conn_limits.h"
#include "provider/runtime.h"
#include "provider/socket.h"

namespace zelk::provider::detail {

// The peer's certificate on a TLS stream as PEM; empty without one.
std::string PeerCertPEM(TLSStream& stream);

// Completes the upgrade of req on stream and hands the socket to observer; returns the
// connection so that the server can cut it when it stops. Server's thread.
std::shared_ptr<Cuttable> StartSocket(std::shared_ptr<Runtime> rt, TLSStream stream,
                                      beast::http::request<beast::http::string_body> req,
                                      std::shared_ptr<SocketObserver> observer, uint64_t readLimit,
                                      ConnCounter::Slot slot);

}  // namespace zelk::provider::detail
