#pragma once

#include <QString>

namespace TDC::TestServer {

class ServerState;

// The folder that holds what user deleted without asking to skip the trash bin.
QString trashFolder(const ServerState &state, const QString &user);

// Moves the entry at localPath into user's trash folder as "<name>.d<seconds since the
// epoch>" (with "-<n>" added when that name is taken); false when it could not be moved.
// A name too long for that is cut to the most bytes of its UTF-8 that leave the whole at
// 255 bytes, between two characters.
bool moveToTrash(const ServerState &state, const QString &user, const QString &localPath);

} // namespace TDC::TestServer
