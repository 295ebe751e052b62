// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPushButton>

#include <optional>

// Copies a text to the clipboard and confirms it with "Copied" and a
// checkmark for a moment. Without a label it is an icon-only button.
class CopyButton final : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(bool copied READ isCopied NOTIFY copiedChanged)

public:
    static constexpr int feedbackMs = 1500;

    explicit CopyButton(const QString &content, std::optional<QString> label = std::nullopt,
                        QWidget *parent = nullptr);

    QString content() const { return m_content; }
    void setContent(const QString &content);

    std::optional<QString> label() const { return m_label; }
    void setLabel(const std::optional<QString> &label);

    bool isCopied() const { return m_copied; }
    // The symbol currently shown: "checkmark" while copied, else "doc.on.doc".
    QString symbol() const;

Q_SIGNALS:
    void contentChanged();
    void labelChanged();
    void copiedChanged(bool copied);

protected:
    void changeEvent(QEvent *event) override;

private:
    void copy();
    void setCopied(bool copied);
    void refresh();

    QString m_content;
    std::optional<QString> m_label;
    bool m_copied = false;
};
