#pragma once

#include <QDateTime>
#include <QString>

// The generic document of the application framework: a name, a path, a process-unique tag
// and its creation and modification times. The file-system object derives from it, so every
// open connection is one document. Documents have no window of their own here: a file
// system's viewers are separate objects.
class STDocumentClass {
public:
    STDocumentClass();
    virtual ~STDocumentClass();

    STDocumentClass(const STDocumentClass&) = delete;
    STDocumentClass& operator=(const STDocumentClass&) = delete;

    // The name of the interface file the document loads; empty for documents without a window.
    virtual QString nibName() const { return QString(); }

    // Keeps the path and takes its last component as the document name.
    void setDocumentPath(const QString& path);
    const QString& documentPath() const { return m_documentPath; }
    void setDocumentName(const QString& name) { m_documentName = name; }
    const QString& documentName() const { return m_documentName; }

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    const QDateTime& createTime() const { return m_createTime; }
    void setCreateTime(const QDateTime& time) { m_createTime = time; }
    const QDateTime& lastModifyTime() const { return m_lastModifyTime; }
    void setLastModifyTime(const QDateTime& time) { m_lastModifyTime = time; }
    void modifiedSelf() { m_lastModifyTime = QDateTime::currentDateTime(); }

    bool isSaved() const { return m_isSaved; }
    void setIsSaved(bool saved) { m_isSaved = saved; }

private:
    QString m_documentName;
    QString m_documentPath;
    int m_tag = 0;
    QDateTime m_createTime;
    QDateTime m_lastModifyTime;
    bool m_isSaved = false;
};
