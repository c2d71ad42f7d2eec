/*
 * Finds shares by id with a linear search and appends new ones under ids counted up from nextId.
 */
#include "sharingstate.h"

#include <QUuid>

namespace TDC::TestServer {

// Null for an unknown id; a later add() may invalidate the pointer.
ServerShare *SharingState::share(int id)
{
    for (ServerShare &share : shares) {
        if (share.id == id) {
            return &share;
        }
    }
    return nullptr;
}

int SharingState::add(ServerShare share)
{
    share.id = nextId++;
    if (share.shareType == 3 && share.token.isEmpty()) {
        share.token = QUuid::createUuid().toString(QUuid::Id128).left(15);
    }
    shares.append(share);
    return share.id;
}

} // namespace TDC::TestServer
