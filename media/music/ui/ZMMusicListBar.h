#pragma once
// The play list panel that slides in at the right of the music window: one row per track of the controller's
// list (the same list object), the track count, the empty-list tip, the clean and collapse buttons. The panel
// never edits the list: its buttons hand the tapped record to the controller, which edits and asks for a
// reload.
#include "media/music/RBMusicController.h"
#include "media/music/RBMusicCoverDesk.h"
#include "media/music/ui/ZMMusicListScroller.h"
#include "media/music/ui/ZMMusicUIKit.h"
#include "platform/ImageDownloader.h"
#include "platform/animation/Animation.h"

#include <gtkmm/box.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zm::musicui {

using media::RBMusicList;
using media::RBMusicListPtr;

// One row of the play list.
class ZMMusicListCollectionViewItem : public std::enable_shared_from_this<ZMMusicListCollectionViewItem> {
public:
    static constexpr double kWidth = 284, kHeight = 48;

    static std::shared_ptr<ZMMusicListCollectionViewItem> create();
    ~ZMMusicListCollectionViewItem();

    void setFileInfo(const RBFileModelPtr& record);
    const RBFileModelPtr& fileInfo() const { return fileInfo_; }
    void updateControlState(bool playing);
    void startDownloadFileThumbImg();
    void realDownloadImgFromNetWorkWithFileModel(const RBFileModelPtr& record, const std::string& cachePath,
                                                 const std::string& downloadPath);
    void deleteAction();
    void controlMusicAction();
    static bool isStream(const std::string& text) { return media::RBMusicController::isStream(text); }

    // The row's look.
    const std::string& musicNameText() const { return name_; }
    const ZMColor& musicNameColor() const { return nameColor_; }
    double musicNameLefDesConstraint() const { return nameLeft_; }
    bool playingFlagHidden() const { return playingFlagHidden_; }
    ZMImageButtonOutlet& controlBtn() { return controlBtn_; }
    ZMImageButtonOutlet& deleteBtn() { return deleteBtn_; }
    // The picture: a named image or a decoded cover, and whether it is shown clipped (corner radius 16).
    const media::RBCoverPicture& musicIcon() const { return icon_; }
    bool musicIconClipped() const { return iconClipped_; }
    const std::vector<std::shared_ptr<platform::ImageDownloadToken>>& tokenArray() const { return tokens_; }

    // The pointer over the row shows the play/stop button.
    void mouseEntered();
    void mouseExited();
    // The row's place in the list now (the panel keeps it current).
    std::size_t indexPath() const { return index_; }
    void setIndexPath(std::size_t i) { index_ = i; }

    std::function<void(ZMMusicListCollectionViewItem*)> controlMusicBlock;
    std::function<void(ZMMusicListCollectionViewItem*)> deleteMusicBlock;

    Gtk::Widget* view();

private:
    ZMMusicListCollectionViewItem() = default;
    void setUp();
    void showIcon(media::RBCoverPicture picture, bool clipped);
    void showDecoded(const RBFileModelPtr& record, std::string bytes, std::string cachePath = {});
    class Cell;

    RBFileModelPtr fileInfo_;
    std::string name_;
    ZMColor nameColor_;
    double nameLeft_ = 8;
    bool playingFlagHidden_ = true;
    media::RBCoverPicture icon_{"music_list_defalut_icon"};
    bool iconClipped_ = false;
    std::size_t index_ = 0;
    std::vector<std::shared_ptr<platform::ImageDownloadToken>> tokens_;
    std::unique_ptr<Cell> cell_;
    ZMImageButtonOutlet controlBtn_, deleteBtn_;
};

class ZMMusicListBar : public std::enable_shared_from_this<ZMMusicListBar> {
public:
    static constexpr double kWidth = 300, kHeight = 528;
    static constexpr double kSlideDuration = 0.25;

    static std::shared_ptr<ZMMusicListBar> create();
    ~ZMMusicListBar();
    ZMMusicListBar(const ZMMusicListBar&) = delete;
    ZMMusicListBar& operator=(const ZMMusicListBar&) = delete;

    void initMusicList(const RBMusicListPtr& list);
    const RBMusicListPtr& musicList() const { return musicList_; }
    void reloadDataComplateB(std::function<void()> complate);
    void cleanMusicList();
    void showWithAnimation(bool animated);
    void hiddenWithAnimation(bool animated);
    bool isHidden() const { return isHidden_; }
    bool isAnimation() const { return isAnimation_; }
    // The view's own visibility, and how far it is moved to the right of its place now.
    bool viewHidden() const { return viewHidden_; }
    double slideOffset() const;

    std::size_t numberOfItems() const { return musicList_ ? musicList_->size() : 0; }
    // The rows as the last reload laid them out, one per record in list order.
    const std::vector<std::shared_ptr<ZMMusicListCollectionViewItem>>& rows() const { return rows_; }
    // Index of the row the last scroll brought to the top.
    std::optional<std::size_t> scrolledToRow() const { return scrolledTo_; }
    int reloadCount() const { return reloads_; }

    const std::string& totalMusicCountLab() const { return countText_; }
    bool emptyTipHidden() const { return emptyTipHidden_; }
    const std::string& emptyTipText() const { return emptyTip_; }
    ZMImageButtonOutlet& cleanBtn() { return cleanBtn_; }
    ZMHoverTitleBtnLogic& hideBtn() { return hideBtn_->logic(); }

    void cleanListAction();
    void hideListBarAction();

    std::function<void(const RBFileModelPtr&)> controlMusicBlock;
    std::function<void(const RBFileModelPtr&, std::size_t indexPath)> deleteMusicBlock;
    std::function<void()> cleanMusicListBlock;
    // Told on each slide step (the owner moves the view by the offset).
    std::function<void()> onSlide;

    Gtk::Widget* view();

private:
    ZMMusicListBar() = default;
    void viewDidLoad();
    void updateCount();
    void reloadData();
    void setViewHidden(bool hidden);
    void slide(bool show);
    void slideDidStop(const std::shared_ptr<platform::animation::Animation>& a);
    void scrollToSelected();
    std::shared_ptr<ZMMusicListCollectionViewItem> makeRow(std::size_t index);

    RBMusicListPtr musicList_;
    bool isHidden_ = true;
    bool isAnimation_ = false;
    bool viewHidden_ = true;
    std::string countText_;
    std::string emptyTip_;
    bool emptyTipHidden_ = false;
    int reloads_ = 0;
    std::optional<std::size_t> scrolledTo_;
    platform::animation::AnimationTarget slider_;
    std::shared_ptr<platform::animation::Animation> slideAnimation_;
    platform::TimerHandle pendingScroll_;

    std::unique_ptr<Gtk::Fixed> root_;
    std::unique_ptr<ZMKitView> back_;
    std::unique_ptr<ZMMusicListScrollView> scrollView_;
    std::unique_ptr<Gtk::Box> list_;
    ZMTextOutlet countLab_, tipLab_;
    ZMImageButtonOutlet cleanBtn_;
    std::unique_ptr<ZMOutlet<ZMHoverTitleBtn, ZMHoverTitleBtnLogic>> hideBtn_;
    std::vector<std::shared_ptr<ZMMusicListCollectionViewItem>> rows_;
};

}  // namespace zm::musicui
