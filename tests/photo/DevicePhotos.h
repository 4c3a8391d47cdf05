#pragma once
// The viewer's list over photos of the simulated device's Photos folder: a delete is answered yes and takes
// the photo off the list; with `downloads` set, the download button goes through the program's own download.
#include "core/ZMFunctionTools.h"
#include "devicesim/Simulator.h"
#include "photo/RBNewPhotoController.h"

#include <string>
#include <vector>

class DevicePhotos : public RBNewPhotoVCDelegate {
public:
    explicit DevicePhotos(std::vector<std::string> names, bool downloads = false)
        : names(std::move(names)), downloads(downloads) {}
    std::int64_t numberOfPhotosInNewShowVC(RBNewPhotoController*) override { return static_cast<std::int64_t>(names.size()); }
    std::shared_ptr<RBFileModel> fileModelForIndex(RBNewPhotoController*, std::int64_t i) override {
        auto m = std::make_shared<RBFileModel>();
        m->name = names.at(i);
        m->diskPath = diskPath(names[i]);
        m->fileType = RBFileModel::Photo;
        m->fileSize = 123456;
        return m;
    }
    bool answersDelete() const override { return true; }
    void conformDeleteBtnDidClickedWithIndex(RBNewPhotoController*, std::int64_t i, std::function<void(bool)> r) override {
        names.erase(names.begin() + i);
        r(true);
    }
    bool answersDownload() const override { return downloads; }
    void downLoadBtnDidClickedWithIndex(RBNewPhotoController* vc, std::int64_t i, const std::shared_ptr<RBFileModel>& m) override {
        ZMFunctionTools::shareFunctionTools().newShowVC(vc, i, m);
    }
    static std::string diskPath(const std::string& name) { return std::string(zm::sim::fixture::kMySpacePath) + "/Photos/" + name; }

    std::vector<std::string> names;
    bool downloads;
};
