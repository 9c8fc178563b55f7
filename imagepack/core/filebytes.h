// A file's bytes for a reader: mapped when the platform allows it, so a large file is not copied before
// decoding.
#pragma once

#include <QByteArray>
#include <QFile>
#include <cstdint>
#include <span>

namespace ip {

class FileBytes {
public:
    bool open(const QString& name) {
        file_.setFileName(name);
        if (!file_.open(QIODevice::ReadOnly)) return false;
        if (file_.size() > 0) mapped_ = file_.map(0, file_.size());
        if (!mapped_) {
            // Pipes, special files and some file systems cannot be mapped.
            copy_ = file_.readAll();
            if (file_.error() != QFileDevice::NoError) return false;
        }
        return true;
    }
    std::span<const std::uint8_t> bytes() const {
        if (mapped_) return {mapped_, std::size_t(file_.size())};
        return {reinterpret_cast<const std::uint8_t*>(copy_.constData()), std::size_t(copy_.size())};
    }
    QString errorString() const { return file_.errorString(); }
    bool isMapped() const { return mapped_ != nullptr; }
    // The open file's descriptor, which the decoder workers are handed.
    int handle() const { return file_.handle(); }

private:
    QFile file_;
    uchar* mapped_ = nullptr;
    QByteArray copy_;
};

} // namespace ip
