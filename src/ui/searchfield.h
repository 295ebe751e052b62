// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class PlainButton;

// A compact search box: magnifier, borderless text field, and a clear button
// shown only while there is text. The caller owns the text: it listens to
// textChanged() and writes back with setText().
class SearchField final : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt)

public:
    explicit SearchField(const QString &prompt = QString(),
                         std::optional<int> fieldWidth = std::nullopt, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);

    QString prompt() const;
    void setPrompt(const QString &prompt);

    // A fixed width for the whole field; none lets the container decide.
    std::optional<int> fieldWidth() const { return m_fieldWidth; }
    void setFieldWidth(std::optional<int> width);
    // Lets a field of a fixed width give way, down to `least`, where its line has less room than
    // that width: a header at a narrow width or a larger font. It never grows past its width.
    void setLeastWidth(int least);

    QSize sizeHint() const override;

    QLineEdit *lineEdit() const { return m_edit; }

Q_SIGNALS:
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshIcons();

    QLabel *m_icon = nullptr;
    QLineEdit *m_edit = nullptr;
    PlainButton *m_clear = nullptr;
    std::optional<int> m_fieldWidth;
};
