/*
 * Stamps a new document and derives its name from its path.
 */
#include "model/STDocumentClass.h"

#include "util/KSStringAdditions.h"

// Both times start equal because m_createTime is declared, and so initialised, first.
STDocumentClass::STDocumentClass()
    : m_createTime(QDateTime::currentDateTime())
    , m_lastModifyTime(m_createTime)
{
}

STDocumentClass::~STDocumentClass() = default;

void STDocumentClass::setDocumentPath(const QString& path)
{
    m_documentPath = path;
    m_documentName = KSStringAdditions::lastPathComponent(path, QLatin1Char('/'));
}
