private:
    // The analyses' own steps (server side, local side, local moves).
    enum class ServerRenameCandidate {
        NextCandidate, // not this record; try the next one with the file id
        NoRename, // decided: the entry is new
        Renamed, // decided: the item is the rename
        WaitingForServer, // decided once the server tells whether the old path is gone
    };
    // One name on its way through the local-side analysis; copies, so that an
    // asynchronous confirmation can carry it on.
    struct Analysis
    {
        SyncFileItemPtr item;
        PathTuple path;
        LocalInfo localEntry;
        RemoteInfo serverEntry;
        SyncJournalFileRecord dbEntry;
        QueryMode childServerMode;
        bool noServerEntry;
        bool serverModified;
    };
    // What the rules of a local move say about one candidate.
    struct LocalMove
    {
        bool isMove = false;
        QString oldPath;
        bool encryptedMove = false;
        bool onlineOnly = false;
        bool sameFolderRename = false;
        bool destinationNewAllowed = false;
        bool sourceAllowed = false;
        bool externalStorage = false;
        bool serverHasMountRoot = false;
        RemotePermissions basePerm;
        bool destinationAllowed() const { return sameFolderRename || destinationNewAllowed; }
        bool encryptedPlaceholderMove() const { return encryptedMove && onlineOnly; }
    };

    void scheduleLockExpiry(const PathTuple &path, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    QueryMode analyzeServerChange(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
                                  const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    QueryMode unchangedFolderQueryMode(const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
                                     const RemoteInfo &serverEntry);
    ServerRenameCandidate checkServerRenameCandidate(const SyncFileItemPtr &item, PathTuple &path,
                                                     const RemoteInfo &serverEntry, const SyncJournalFileRecord &base);
    void confirmServerRename(const SyncFileItemPtr &item, const PathTuple &path, const RemoteInfo &serverEntry,
                             const SyncJournalFileRecord &base);
    void applyRemoteRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base);
    void postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
                              const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);

    void finishAnalysis(const Analysis &a);
    void analyzeMissingLocalEntry(const Analysis &a);
    void removeStaleRecord(const PathTuple &path, const SyncJournalFileRecord &dbEntry);
    void analyzeKnownLocalEntry(const Analysis &a);
    void analyzeLocalChange(const Analysis &a, bool typeMatch);
    void analyzeNewLocalEntry(const Analysis &a);

    void processFileAnalyzeLocalRename(const Analysis &a);
    LocalMove evaluateLocalMove(const Analysis &a, const SyncJournalFileRecord &base);
    bool isLocalMove(const Analysis &a, const SyncJournalFileRecord &base);
    bool oldPathStillExists(const QString &oldPath, const QString &localPath) const;
    void refuseLocalMove(const Analysis &a, const LocalMove &move);
    void confirmLocalRename(const Analysis &a, const SyncJournalFileRecord &base, const LocalMove &move);
    void applyLocalRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base);
    void processNewLocalEntry(const Analysis &a);
