#pragma once

#include "platform/finddata.h"
#include "result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// A stand-in of the system's cloud-files interface on this platform, for the Cloud Files
// plug-in and its tests: the types, flags and functions that the plug-in calls, with the
// system's numbers. Files and folders are real ones on disk; what the system would keep in a
// placeholder's reparse data (identity, pin state, in-sync state, cloud attributes), the
// registered sync roots and their connections live in a process-wide store keyed by path.
// A dehydrated file placeholder is a sparse file of its size. Nothing in the installed program
// registers a folder through it.
namespace TDC::Platform {

using BOOL = int;
using BYTE = quint8;
using DWORD = quint32;
using ULONG = quint32;
using LONG = qint32;
using HRESULT = qint32;
using NTSTATUS = qint32;
using USN = qint64;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR *;
using LPWSTR = WCHAR *;
using LPCVOID = const void *;
using HANDLE = void *;
using PSID = void *;
using HLOCAL = void *;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

union LARGE_INTEGER {
    qint64 QuadPart;
};

struct GUID
{
    quint32 Data1;
    quint16 Data2;
    quint16 Data3;
    quint8 Data4[8];
};

struct OVERLAPPED;
struct SECURITY_ATTRIBUTES;

// Status codes.
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NOT_A_CLOUD_FILE = 376;
constexpr DWORD ERROR_CLOUD_FILE_ALREADY_CONNECTED = 378;
constexpr DWORD ERROR_CLOUD_FILE_INVALID_REQUEST = 380;
constexpr DWORD ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT = 390;

constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0x0000FFFF) | (7 << 16) | 0x80000000);
}
constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// File attributes.
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD FILE_ATTRIBUTE_PINNED = 0x80000;
constexpr DWORD FILE_ATTRIBUTE_UNPINNED = 0x100000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD OPEN_EXISTING = 3;

// Cloud-files enumerations and flags.
enum CF_PIN_STATE : int {
    CF_PIN_STATE_UNSPECIFIED = 0,
    CF_PIN_STATE_PINNED = 1,
    CF_PIN_STATE_UNPINNED = 2,
    CF_PIN_STATE_EXCLUDED = 3,
    CF_PIN_STATE_INHERIT = 4,
};

enum CF_IN_SYNC_STATE : int {
    CF_IN_SYNC_STATE_NOT_IN_SYNC = 0,
    CF_IN_SYNC_STATE_IN_SYNC = 1,
};

enum CF_SET_PIN_FLAGS : DWORD {
    CF_SET_PIN_FLAG_NONE = 0,
    CF_SET_PIN_FLAG_RECURSE = 1,
    CF_SET_PIN_FLAG_RECURSE_ONLY = 2,
    CF_SET_PIN_FLAG_RECURSE_STOP_ON_ERROR = 4,
};

enum CF_PLACEHOLDER_INFO_CLASS : int {
    CF_PLACEHOLDER_INFO_BASIC = 0,
    CF_PLACEHOLDER_INFO_STANDARD = 1,
};

enum CF_OPEN_FILE_FLAGS : DWORD {
    CF_OPEN_FILE_FLAG_NONE = 0,
    CF_OPEN_FILE_FLAG_EXCLUSIVE = 1,
    CF_OPEN_FILE_FLAG_WRITE_ACCESS = 2,
    CF_OPEN_FILE_FLAG_DELETE_ACCESS = 4,
    CF_OPEN_FILE_FLAG_FOREGROUND = 8,
};

enum CF_CREATE_FLAGS : DWORD {
    CF_CREATE_FLAG_NONE = 0,
    CF_CREATE_FLAG_STOP_ON_ERROR = 1,
};

enum CF_PLACEHOLDER_CREATE_FLAGS : DWORD {
    CF_PLACEHOLDER_CREATE_FLAG_NONE = 0,
    CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION = 1,
    CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC = 2,
    CF_PLACEHOLDER_CREATE_FLAG_SUPERSEDE = 4,
    CF_PLACEHOLDER_CREATE_FLAG_ALWAYS_FULL = 8,
};

enum CF_CONVERT_FLAGS : DWORD {
    CF_CONVERT_FLAG_NONE = 0,
    CF_CONVERT_FLAG_MARK_IN_SYNC = 1,
    CF_CONVERT_FLAG_DEHYDRATE = 2,
    CF_CONVERT_FLAG_ENABLE_ON_DEMAND_POPULATION = 4,
    CF_CONVERT_FLAG_ALWAYS_FULL = 8,
};

enum CF_UPDATE_FLAGS : DWORD {
    CF_UPDATE_FLAG_NONE = 0,
    CF_UPDATE_FLAG_VERIFY_IN_SYNC = 1,
    CF_UPDATE_FLAG_MARK_IN_SYNC = 2,
    CF_UPDATE_FLAG_DEHYDRATE = 4,
    CF_UPDATE_FLAG_ENABLE_ON_DEMAND_POPULATION = 8,
    CF_UPDATE_FLAG_DISABLE_ON_DEMAND_POPULATION = 0x10,
    CF_UPDATE_FLAG_REMOVE_FILE_IDENTITY = 0x20,
    CF_UPDATE_FLAG_CLEAR_IN_SYNC = 0x40,
};

enum CF_REGISTER_FLAGS : DWORD {
    CF_REGISTER_FLAG_NONE = 0,
    CF_REGISTER_FLAG_UPDATE = 1,
    CF_REGISTER_FLAG_DISABLE_ON_DEMAND_POPULATION_ON_ROOT = 2,
    CF_REGISTER_FLAG_MARK_IN_SYNC_ON_ROOT = 4,
};

enum CF_CONNECT_FLAGS : DWORD {
    CF_CONNECT_FLAG_NONE = 0,
    CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO = 2,
    CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH = 4,
    CF_CONNECT_FLAG_BLOCK_SELF_IMPLICIT_HYDRATION = 8,
};

enum CF_HYDRATION_POLICY_PRIMARY : quint16 {
    CF_HYDRATION_POLICY_PARTIAL = 0,
    CF_HYDRATION_POLICY_PROGRESSIVE = 1,
    CF_HYDRATION_POLICY_FULL = 2,
    CF_HYDRATION_POLICY_ALWAYS_FULL = 3,
};

enum CF_POPULATION_POLICY_PRIMARY : quint16 {
    CF_POPULATION_POLICY_PARTIAL = 0,
    CF_POPULATION_POLICY_FULL = 2,
    CF_POPULATION_POLICY_ALWAYS_FULL = 3,
};

enum CF_INSYNC_POLICY : DWORD {
    CF_INSYNC_POLICY_NONE = 0,
    CF_INSYNC_POLICY_PRESERVE_INSYNC_FOR_SYNC_ENGINE = 0x80000000,
};

enum CF_HARDLINK_POLICY : DWORD {
    CF_HARDLINK_POLICY_NONE = 0,
};

enum CF_PLACEHOLDER_MANAGEMENT_POLICY : DWORD {
    CF_PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT = 0,
};

enum CF_CALLBACK_TYPE : DWORD {
    CF_CALLBACK_TYPE_FETCH_DATA = 0,
    CF_CALLBACK_TYPE_VALIDATE_DATA = 1,
    CF_CALLBACK_TYPE_CANCEL_FETCH_DATA = 2,
    CF_CALLBACK_TYPE_FETCH_PLACEHOLDERS = 3,
    CF_CALLBACK_TYPE_CANCEL_FETCH_PLACEHOLDERS = 4,
    CF_CALLBACK_TYPE_NOTIFY_FILE_OPEN_COMPLETION = 5,
    CF_CALLBACK_TYPE_NOTIFY_FILE_CLOSE_COMPLETION = 6,
    CF_CALLBACK_TYPE_NONE = 0xffffffff,
};

enum CF_OPERATION_TYPE : DWORD {
    CF_OPERATION_TYPE_TRANSFER_DATA = 0,
    CF_OPERATION_TYPE_RETRIEVE_DATA = 1,
    CF_OPERATION_TYPE_ACK_DATA = 2,
    CF_OPERATION_TYPE_RESTART_HYDRATION = 3,
    CF_OPERATION_TYPE_TRANSFER_PLACEHOLDERS = 4,
};

// Records.
struct CF_CONNECTION_KEY
{
    qint64 Internal;
};
using CF_TRANSFER_KEY = LARGE_INTEGER;
using CF_REQUEST_KEY = LARGE_INTEGER;

struct CF_HYDRATION_POLICY
{
    CF_HYDRATION_POLICY_PRIMARY Primary;
    quint16 Modifier;
};

struct CF_POPULATION_POLICY
{
    CF_POPULATION_POLICY_PRIMARY Primary;
    quint16 Modifier;
};

struct CF_SYNC_REGISTRATION
{
    ULONG StructSize;
    LPCWSTR ProviderName;
    LPCWSTR ProviderVersion;
    LPCVOID SyncRootIdentity;
    DWORD SyncRootIdentityLength;
    LPCVOID FileIdentity;
    DWORD FileIdentityLength;
    GUID ProviderId;
};

struct CF_SYNC_POLICIES
{
    ULONG StructSize;
    CF_HYDRATION_POLICY Hydration;
    CF_POPULATION_POLICY Population;
    CF_INSYNC_POLICY InSync;
    CF_HARDLINK_POLICY HardLink;
    CF_PLACEHOLDER_MANAGEMENT_POLICY PlaceholderManagement;
};

struct FILE_BASIC_INFO
{
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    DWORD FileAttributes;
};

struct CF_FS_METADATA
{
    FILE_BASIC_INFO BasicInfo;
    LARGE_INTEGER FileSize;
};

struct CF_PLACEHOLDER_CREATE_INFO
{
    LPCWSTR RelativeFileName;
    CF_FS_METADATA FsMetadata;
    LPCVOID FileIdentity;
    DWORD FileIdentityLength;
    DWORD Flags; // CF_PLACEHOLDER_CREATE_FLAGS
    HRESULT Result;
    USN CreateUsn;
};

struct CF_PLACEHOLDER_BASIC_INFO
{
    CF_PIN_STATE PinState;
    CF_IN_SYNC_STATE InSyncState;
    LARGE_INTEGER FileId;
    LARGE_INTEGER SyncRootFileId;
    ULONG FileIdentityLength;
    BYTE FileIdentity[1];
};

struct CF_FILE_RANGE
{
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER Length;
};

struct CF_PROCESS_INFO
{
    DWORD StructSize;
    DWORD ProcessId;
    LPCWSTR ImagePath;
    LPCWSTR PackageName;
    LPCWSTR ApplicationId;
};

struct CF_CALLBACK_INFO
{
    DWORD StructSize;
    CF_CONNECTION_KEY ConnectionKey;
    void *CallbackContext;
    LPCWSTR VolumeGuidName;
    LPCWSTR VolumeDosName;
    LARGE_INTEGER FileId;
    LARGE_INTEGER SyncRootFileId;
    LARGE_INTEGER FileSize;
    LPCVOID FileIdentity;
    DWORD FileIdentityLength;
    LPCWSTR NormalizedPath;
    CF_TRANSFER_KEY TransferKey;
    CF_PROCESS_INFO *ProcessInfo;
    CF_REQUEST_KEY RequestKey;
};

struct CF_CALLBACK_PARAMETERS
{
    ULONG ParamSize;
    union {
        struct
        {
            DWORD Flags;
            LARGE_INTEGER RequiredFileOffset;
            LARGE_INTEGER RequiredLength;
            LARGE_INTEGER OptionalFileOffset;
            LARGE_INTEGER OptionalLength;
        } FetchData;
        struct
        {
            DWORD Flags;
            LPCWSTR Pattern;
        } FetchPlaceholders;
    };
};

using CF_CALLBACK = void (*)(const CF_CALLBACK_INFO *callbackInfo, const CF_CALLBACK_PARAMETERS *callbackParameters);

struct CF_CALLBACK_REGISTRATION
{
    CF_CALLBACK_TYPE Type;
    CF_CALLBACK Callback;
};

struct CF_OPERATION_INFO
{
    DWORD StructSize;
    CF_OPERATION_TYPE Type;
    CF_CONNECTION_KEY ConnectionKey;
    CF_TRANSFER_KEY TransferKey;
    LPCVOID CorrelationVector;
    LPCVOID SyncStatus;
    CF_REQUEST_KEY RequestKey;
};

struct CF_OPERATION_PARAMETERS
{
    ULONG ParamSize;
    union {
        struct
        {
            DWORD Flags;
            NTSTATUS CompletionStatus;
            LPCVOID Buffer;
            LARGE_INTEGER Offset;
            LARGE_INTEGER Length;
        } TransferData;
        struct
        {
            DWORD Flags;
            NTSTATUS CompletionStatus;
            LARGE_INTEGER PlaceholderTotalCount;
            CF_PLACEHOLDER_CREATE_INFO *PlaceholderArray;
            DWORD PlaceholderCount;
            DWORD EntriesProcessed;
        } TransferPlaceholders;
    };
};

// Security records: the user's SID is the uid of this process behind a fixed prefix.
enum TOKEN_INFORMATION_CLASS : int {
    TokenUser = 1,
};

struct SID_AND_ATTRIBUTES
{
    PSID Sid;
    DWORD Attributes;
};

struct TOKEN_USER
{
    SID_AND_ATTRIBUTES User;
};

// Cloud files.
HRESULT CfRegisterSyncRoot(LPCWSTR syncRootPath, const CF_SYNC_REGISTRATION *registration,
                           const CF_SYNC_POLICIES *policies, DWORD registerFlags);
HRESULT CfUnregisterSyncRoot(LPCWSTR syncRootPath);
HRESULT CfConnectSyncRoot(LPCWSTR syncRootPath, const CF_CALLBACK_REGISTRATION *callbackTable,
                          LPCVOID callbackContext, DWORD connectFlags, CF_CONNECTION_KEY *connectionKey);
HRESULT CfDisconnectSyncRoot(CF_CONNECTION_KEY connectionKey);
// Creates each entry below baseDirectoryPath and stores its own result in the entry; the
// first failing entry's code is the answer. entriesProcessed may be null.
HRESULT CfCreatePlaceholders(LPCWSTR baseDirectoryPath, CF_PLACEHOLDER_CREATE_INFO *placeholderArray,
                             DWORD placeholderCount, DWORD createFlags, DWORD *entriesProcessed);
HRESULT CfGetPlaceholderInfo(HANDLE fileHandle, CF_PLACEHOLDER_INFO_CLASS infoClass, void *infoBuffer,
                             DWORD infoBufferLength, DWORD *returnedLength);
HRESULT CfSetPinState(HANDLE fileHandle, CF_PIN_STATE pinState, DWORD pinFlags, OVERLAPPED *overlapped);
HRESULT CfConvertToPlaceholder(HANDLE fileHandle, LPCVOID fileIdentity, DWORD fileIdentityLength,
                               DWORD convertFlags, USN *convertUsn, OVERLAPPED *overlapped);
HRESULT CfUpdatePlaceholder(HANDLE fileHandle, const CF_FS_METADATA *fsMetadata, LPCVOID fileIdentity,
                            DWORD fileIdentityLength, const CF_FILE_RANGE *dehydrateRangeArray,
                            DWORD dehydrateRangeCount, DWORD updateFlags, USN *updateUsn, OVERLAPPED *overlapped);
HRESULT CfOpenFileWithOplock(LPCWSTR filePath, DWORD flags, HANDLE *protectedHandle);
void CfCloseHandle(HANDLE fileHandle);
// TRANSFER_DATA writes a successful block into the file at its offset and keeps the file's
// times; TRANSFER_PLACEHOLDERS creates nothing and answers each entry with E_FAIL, as a root
// populated in full would.
HRESULT CfExecute(const CF_OPERATION_INFO *opInfo, CF_OPERATION_PARAMETERS *opParams);
HRESULT CfReportProviderProgress(CF_CONNECTION_KEY connectionKey, CF_TRANSFER_KEY transferKey,
                                 LARGE_INTEGER providerProgressTotal, LARGE_INTEGER providerProgressCompleted);

// The reparse tag of a placeholder in its find data (platform/finddata.h): every tag that
// differs from it only in the masked bits is a cloud one.
constexpr DWORD IO_REPARSE_TAG_CLOUD = 0x9000001A;
constexpr DWORD IO_REPARSE_TAG_CLOUD_MASK = 0x0000F000;

// Files.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES *securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
DWORD GetFileAttributesW(LPCWSTR fileName);
DWORD GetLastError();

// Security.
HANDLE GetCurrentThreadEffectiveToken();
BOOL GetTokenInformation(HANDLE tokenHandle, TOKEN_INFORMATION_CLASS infoClass, void *tokenInformation,
                         DWORD tokenInformationLength, DWORD *returnLength);
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR *stringSid);
HLOCAL LocalFree(HLOCAL memory);

// The text the system's error class gives for a code: the system's message without its line
// break, "IDispatch error #%d" for the dispatch range, else "Unknown error 0x%0lX".
QString comErrorMessage(HRESULT hr);

// What the tests see of the stand-in and how they steer it.
namespace CfApiStandIn {

    // What the store keeps for one placeholder.
    struct Placeholder
    {
        QByteArray identity;
        CF_PIN_STATE pinState = CF_PIN_STATE_UNSPECIFIED;
        CF_IN_SYNC_STATE inSyncState = CF_IN_SYNC_STATE_NOT_IN_SYNC;
        DWORD attributes = FILE_ATTRIBUTE_REPARSE_POINT; // the cloud bits the file system adds
        // The file that was made sparse: a file put in its place (a finished download renamed
        // over it) holds its content and is not sparse.
        quint64 sparseInode = 0;
    };

    struct SyncRoot
    {
        QString providerName;
        QString providerVersion;
        CF_SYNC_POLICIES policies {};
        DWORD registerFlags = 0;
        int registrations = 0; // how often it was registered or updated
    };

    struct Connection
    {
        QString syncRootPath;
        const CF_CALLBACK_REGISTRATION *callbackTable = nullptr;
        const void *callbackContext = nullptr;
        DWORD connectFlags = 0;
    };

    // One call of a function that changes placeholders, with what it was given.
    struct Call
    {
        QString function;
        QString path;
        DWORD flags = 0;
        QByteArray identity;
        QList<CF_FILE_RANGE> ranges;
    };

    // Every path is taken as an absolute one; the store's keys are clean absolute paths.
    Optional<Placeholder> placeholder(const QString &path);
    Optional<SyncRoot> syncRoot(const QString &path);
    Optional<Connection> connection(CF_CONNECTION_KEY key);
    QList<Call> calls();
    // Operations handed to CfExecute, in order.
    QList<CF_OPERATION_INFO> executedOperations();
    QList<CF_OPERATION_PARAMETERS> executedParameters();
    // Handles opened and not yet closed.
    int openHandles();

    // One TRANSFER_DATA answer of a callback.
    struct Transfer
    {
        qint64 transferKey = 0;
        NTSTATUS status = STATUS_SUCCESS;
        qint64 offset = 0;
        qint64 length = 0;
    };
    struct Progress
    {
        qint64 transferKey = 0;
        qint64 total = 0;
        qint64 completed = 0;
    };
    QList<Transfer> transfers(qint64 transferKey);
    QList<Progress> progressReports(qint64 transferKey);

    // Runs the callback of type of the sync root connected above path on a new thread, as the
    // system does when a program touches the file: a fresh transfer key (the answer; 0 when no
    // connected root holds path), the file size from the disk, the absolute path as normalized
    // path, and process information of pid unless withProcessInfo is false.
    qint64 fireCallback(CF_CALLBACK_TYPE type, const QString &path, DWORD pid, bool withProcessInfo = true,
                        qint64 transferKey = 0);
    // A program with process id pid opens the placeholder at path: FETCH_DATA.
    qint64 simulateOpen(const QString &path, DWORD pid, bool withProcessInfo = true);
    // The program gives up: CANCEL_FETCH_DATA of the transfer on another thread.
    void simulateCancel(qint64 transferKey);
    // Waits up to timeoutMs for the callback of the transfer to return; true when it has.
    bool waitForCallback(qint64 transferKey, int timeoutMs);
    // The last answer of the transfer's callback, if it sent any.
    Optional<Transfer> finalAnswer(qint64 transferKey);
    // The file size callbacks report for path, instead of the size on disk.
    void setReportedFileSize(const QString &path, qint64 size);

    // The call of function after skip more calls fails with code: a cloud-files function
    // answers it, a BOOL or handle function fails with the code as its last error.
    void failCall(const QString &function, HRESULT code, int skip = 0);
    // Forgets the store, the calls, the failures and every open handle.
    void reset();

} // namespace CfApiStandIn

} // namespace TDC::Platform
