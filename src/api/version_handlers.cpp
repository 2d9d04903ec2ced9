#include "api/respond.h"
#include "api/server.h"

namespace lumora {

void Server::handleVersion(Request&, Response& res) {
  writeJSON(res, 200, JsonMap().set("version", version_.version));
}

namespace {

struct VersionFullBody {
  const VersionInfo& v;
  void toJson(JsonWriter& w) const {
    w.beginObject()
        .field("copyright", v.copyright)
        .field("version", v.version)
        .field("versionfull", v.full)
        .endObject();
  }
};

}  // namespace

void Server::handleVersionFull(Request&, Response& res) {
  writeJSON(res, 200, VersionFullBody{version_});
}

// Touches nothing else, so it answers 200 as long as the process serves.
void Server::handleHealth(Request&, Response& res) {
  writeJSON(res, 200, JsonMap().set("status", "ok").set("version", version_.version));
}

}  // namespace lumora
