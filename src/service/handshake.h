// The handshake route: tells a page that a companion is there and which files it serves.
#pragma once

#include <string>
#include <vector>

#include "catalogue/file_entry.h"
#include "catalogue/file_store.h"
#include "catalogue/idle.h"
#include "service/http_message.h"

namespace service {

// The handshake record as compact JSON, with a trailing line feed.
std::string handshakeJson(const std::vector<catalogue::FileEntry>& files);

Handler handleHandshake(catalogue::FileStore& store, catalogue::idleWatch& idle);

}  // namespace service
