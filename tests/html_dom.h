#pragma once

// A parsed HTML document for the mail tests: libxml2's HTML parser reads the document the way
// a tolerant mail client would, so the tests check the structure it yields rather than the
// characters the renderer wrote.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

class HtmlDom {
public:
    explicit HtmlDom(const QString& html) : source_(html.toUtf8()) {
        xmlSetStructuredErrorFunc(this, &HtmlDom::collect_error);
        doc_ = htmlReadMemory(source_.constData(), int(source_.size()), nullptr, "utf-8",
                              HTML_PARSE_NONET | HTML_PARSE_NOBLANKS);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    }
    ~HtmlDom() {
        if (doc_)
            xmlFreeDoc(doc_);
    }
    HtmlDom(const HtmlDom&) = delete;
    HtmlDom& operator=(const HtmlDom&) = delete;

    bool ok() const { return doc_ != nullptr; }
    // Complaints of the parser (unexpected end tags, bad nesting, unknown entities).
    const QStringList& errors() const { return errors_; }
    xmlDocPtr doc() const { return doc_; }

    // The name of the document type declaration ("html" for <!doctype html>).
    QString doctype() const {
        const xmlDtdPtr dtd = xmlGetIntSubset(doc_);
        return dtd ? QString::fromUtf8(reinterpret_cast<const char*>(dtd->name)) : QString();
    }

    // Element nodes selected by an XPath expression, in document order.
    QList<xmlNodePtr> all(const char* xpath, xmlNodePtr context = nullptr) const {
        QList<xmlNodePtr> nodes;
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
        if (context)
            ctx->node = context;
        xmlXPathObjectPtr result =
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), ctx);
        if (result && result->nodesetval) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i)
                nodes.append(result->nodesetval->nodeTab[i]);
        }
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(ctx);
        return nodes;
    }

    xmlNodePtr one(const char* xpath, xmlNodePtr context = nullptr) const {
        const QList<xmlNodePtr> nodes = all(xpath, context);
        return nodes.size() == 1 ? nodes.first() : nullptr;
    }

    static QString name(xmlNodePtr node) {
        return node ? QString::fromUtf8(reinterpret_cast<const char*>(node->name)) : QString();
    }

    static QString attr(xmlNodePtr node, const char* attribute) {
        if (!node)
            return QString();
        xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(attribute));
        const QString text =
            value ? QString::fromUtf8(reinterpret_cast<const char*>(value)) : QString();
        xmlFree(value);
        return text;
    }

    static bool has_attr(xmlNodePtr node, const char* attribute) {
        return node && xmlHasProp(node, reinterpret_cast<const xmlChar*>(attribute));
    }

    // Attribute names in the order they stand in the tag.
    static QStringList attr_names(xmlNodePtr node) {
        QStringList names;
        for (xmlAttrPtr a = node ? node->properties : nullptr; a; a = a->next)
            names.append(QString::fromUtf8(reinterpret_cast<const char*>(a->name)));
        return names;
    }

    // All text below the node, with surrounding white space removed.
    static QString text(xmlNodePtr node) {
        if (!node)
            return QString();
        xmlChar* content = xmlNodeGetContent(node);
        const QString value = QString::fromUtf8(reinterpret_cast<const char*>(content));
        xmlFree(content);
        return value.trimmed();
    }

    static QList<xmlNodePtr> element_children(xmlNodePtr node) {
        QList<xmlNodePtr> children;
        for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE)
                children.append(c);
        }
        return children;
    }

    static QStringList child_names(xmlNodePtr node) {
        QStringList names;
        for (xmlNodePtr c : element_children(node))
            names.append(name(c));
        return names;
    }

    static xmlNodePtr next_element(xmlNodePtr node) {
        for (xmlNodePtr n = node ? node->next : nullptr; n; n = n->next) {
            if (n->type == XML_ELEMENT_NODE)
                return n;
        }
        return nullptr;
    }

private:
    static void collect_error(void* self, xmlErrorPtr error) {
        auto* dom = static_cast<HtmlDom*>(self);
        dom->errors_.append(QString::fromUtf8(error->message).trimmed());
    }

    QByteArray source_;
    xmlDocPtr doc_ = nullptr;
    QStringList errors_;
};
