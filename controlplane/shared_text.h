#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

// A text member of a record, or its absence. The text is held once for every record that
// carries it, with its UTF-16 form for the screen and its search fold, both made when the text
// is read. Reads like the std::optional<std::string> it replaces.
class SharedText {
  public:
    SharedText() = default;
    SharedText(std::string utf8);
    SharedText(const char* utf8) : SharedText(std::string(utf8)) {}

    bool has_value() const { return entry_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return entry_->utf8; }
    std::string value_or(const std::string& fallback) const {
        return entry_ ? entry_->utf8 : fallback;
    }
    // Empty when absent.
    QString text() const { return entry_ ? entry_->text : QString(); }
    const QString& fold() const { return entry_ ? entry_->fold : EMPTY; }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const SharedText& a, const std::optional<std::string>& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }

  private:
    struct Entry {
        std::string utf8;
        QString text;
        QString fold;
    };
    static const QString EMPTY;
    std::shared_ptr<const Entry> entry_;
};

// Hands out one SharedText per distinct text: the records of one list share theirs.
class TextPool {
  public:
    SharedText get(std::string utf8);

  private:
    std::unordered_map<std::string, SharedText> texts_;
};
