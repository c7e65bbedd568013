// What a session's agent sends towards its technician, rebuilt from the
// message's own record before any console sees it: fields the record does not
// know are dropped and every field has the kind the record gives it, so an
// agent cannot hand the console an object where a text belongs, or anything the
// console was not written to read.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "proto/envelope.h"

namespace zelk::devserver {

// Whether messages of this type travel from an agent to its technician's
// consoles.
bool RelayedFromAgent(std::string_view type);

// The payload of env rebuilt from the record of its type; an error when the
// type is not relayed or the payload does not read as its record.
base::Result<base::json::RawJSON> ReencodeFromAgent(const proto::Envelope& env);

}  // namespace zelk::devserver
