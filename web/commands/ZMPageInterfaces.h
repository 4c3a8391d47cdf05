/*
 * Gives each small page one native object with a common request and reply path, while the commands
 * themselves come from a table set from outside. The base class does the parsing and answering and
 * asks its subclass for the table through table(). Each subclass keeps one static table for all
 * its objects, and the photo and camera classes also hold a weak link to the view controller that
 * supplies their data. The table must be set before requests arrive, or they get the default
 * reply.
 */
#pragma once
// "Native" of the photo-browser, camera and update pages. Their command tables are plugged in through
// setCommandTable; a command no table takes gets the default reply.
#include "web/bridge/WKJSInterface.h"
#include "web/commands/ZMPageRelay.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

// Forward declarations are enough here, since a weak_ptr member does not need the complete type.
class MVPhotoBrowserViewController;
class MVCameraWiewController;

class ZMPageInterfaceBase : public WKJSInterface {
public:
    using json = nlohmann::ordered_json;
    using CommandTable = std::function<bool(ZMPageInterfaceBase& page, const zm::web::PageRequest& request,
                                            const std::string& text, std::shared_ptr<WKJSDataFunction> callBack)>;

    // Entry point for a page's request; a null text is accepted.
    void sendRequest(const std::string* request, std::shared_ptr<WKJSDataFunction> callBack);
    // {"cmd", "responseInfo"} escaped to the callback; the evaluation's outcome goes to the system log.
    void responseRequestWithCmd(std::int64_t cmd, const json& responseData, std::shared_ptr<WKJSDataFunction> callBack);
    // Reports success with empty data, so a page cannot tell an unknown command from one that
    // worked by the error code.
    static json defaultReply() { return json{{"error_code", 0}, {"message", ""}, {"data", json::object()}}; }

protected:
    // Returns a reference to storage shared by the whole subclass, so a change through it affects
    // every page of that class.
    virtual CommandTable& table() = 0;
    // The two methods every one of these pages publishes first.
    std::vector<WKJSMethod> sharedMethods(std::weak_ptr<ZMPageInterfaceBase> weak);
};

// enable_shared_from_this sits on each subclass, not on the base, which is why the base takes its
// weak pointer as an argument to sharedMethods.
class PhotoJsInterface : public ZMPageInterfaceBase, public std::enable_shared_from_this<PhotoJsInterface> {
public:
    // Replaces the whole table; rows are not merged with those set earlier.
    static void setCommandTable(CommandTable t) { commands() = std::move(t); }
    std::vector<WKJSMethod> publishedMethods() override;
    // Null once the controller is gone or before one is set, so callers check it at each use.
    std::shared_ptr<MVPhotoBrowserViewController> photoVC() const { return photoVC_.lock(); }
    void setPhotoVC(std::weak_ptr<MVPhotoBrowserViewController> v) { photoVC_ = std::move(v); }

protected:
    CommandTable& table() override { return commands(); }

private:
    static CommandTable& commands();
    std::weak_ptr<MVPhotoBrowserViewController> photoVC_;
};

class CameraJsInterface : public ZMPageInterfaceBase, public std::enable_shared_from_this<CameraJsInterface> {
public:
    static void setCommandTable(CommandTable t) { commands() = std::move(t); }
    std::vector<WKJSMethod> publishedMethods() override;
    std::shared_ptr<MVCameraWiewController> cameraVC() const { return cameraVC_.lock(); }
    void setCameraVC(std::weak_ptr<MVCameraWiewController> v) { cameraVC_ = std::move(v); }

protected:
    CommandTable& table() override { return commands(); }

private:
    static CommandTable& commands();
    // Weak, so the page's interface does not prolong the life of the controller.
    std::weak_ptr<MVCameraWiewController> cameraVC_;
};

// Has no host: its commands work through the global web hooks alone.
class UpdateAppInterface : public ZMPageInterfaceBase, public std::enable_shared_from_this<UpdateAppInterface> {
public:
    static void setCommandTable(CommandTable t) { commands() = std::move(t); }
    std::vector<WKJSMethod> publishedMethods() override;

protected:
    CommandTable& table() override { return commands(); }

private:
    static CommandTable& commands();
};
