#pragma once
// The transfer middleware that the peer-to-peer stand-in's local server hosts: it keeps the task list,
// moves files between this computer and the device, and answers
// POST /middleware/transfer/v1/task?opt=<operation> (wire contract in transfer/README.md).
#include "platform/engines/ZMQNTEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace zm::transfer {

class TransferMiddleware;

// Installs the process's middleware as the engine's handler for "/middleware/"; repeated calls keep one
// middleware. Its task store lives in the data folder.
void installTransferMiddleware(ZMQNTEngine& engine);
// Stops the jobs of the process's middleware (their tasks stay resumable), joins them and writes the task
// store, once the process quits; nothing when there is none.
void shutdownTransferMiddleware();

struct MiddlewareOptions {
    // Folder of the task store ("<dataFolder>/transfer/tasks.json").
    std::string dataFolder;
    // One line per task state change (never a token); empty: no log.
    std::function<void(const std::string&)> log;
    // Web port of the device for the endpoint given by `init` (ip, transfer port); 0 when unknown.
    std::function<std::uint16_t(const std::string& ip, std::uint16_t transferPort)> webPortFor;
    // Cloud origin and account token for the folder listing; empty origin: folders cannot be listed.
    std::function<std::string()> cloudOrigin;
    std::function<std::string()> accessToken;
    // The write layer under every local file write; returns bytes written or -1 with errno (a full disk
    // shows as ENOSPC). Empty: pwrite.
    std::function<ssize_t(int fd, const void* data, std::size_t size, off_t offset)> writeLayer;
    // Called (on a job's thread) when a task has completed; the process's middleware posts
    // MVQNTUploadDownloadFileDidComplateNotificationKey on the main context from it.
    std::function<void(std::int64_t taskId)> completed;
    int maxRunning = 3;
    // Every network wait: connecting, and the longest silence while a reply or a body is awaited.
    double connectTimeoutSeconds = 10;
    double idleTimeoutSeconds = 30;
    // A reply head that trickles in byte by byte must still be complete within this.
    double headTimeoutSeconds = 60;
};

// The device's web port that goes with an endpoint: the tunnel's mapped web port when the endpoint is the
// tunnel's mapped transfer port, else the device's own web port (both from the tunnel engine); 0 when unknown.
std::uint16_t tunnelAwareWebPort(const std::string& ip, std::uint16_t transferPort);

// The handler for an engine's "/middleware/" paths, made from options (tests make their own).
std::shared_ptr<TransferMiddleware> makeTransferMiddleware(MiddlewareOptions options);

// Whether a download task of the process's middleware wrote `path` (canonical): its file, its folder or
// something inside that folder, or its partial file. False before that middleware exists.
bool isDownloadOutput(const std::string& path);
void installTransferMiddleware(ZMQNTEngine& engine, std::shared_ptr<TransferMiddleware> middleware);

}  // namespace zm::transfer
