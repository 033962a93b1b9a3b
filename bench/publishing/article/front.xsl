<?xml version="1.0"?>
<!-- The title block, the authors with their affiliations, the abstract and
     keywords; the same data as meta elements in mode "metadata". -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

  <xsl:template match="front">
    <header>
      <p class="journal"><xsl:value-of select="journal-meta/journal-title"/>
        <xsl:value-of select="concat(' (ISSN ', journal-meta/issn, ')')"/></p>
      <h1><xsl:apply-templates select="article-meta/title-group/article-title"/></h1>
      <p class="authors"><xsl:apply-templates select="article-meta/contrib-group/contrib"/></p>
      <ol class="affiliations"><xsl:apply-templates select="article-meta/aff"/></ol>
      <xsl:apply-templates select="article-meta/abstract | article-meta/kwd-group"/>
    </header>
  </xsl:template>

  <xsl:template match="article-title">
    <xsl:apply-templates/>
  </xsl:template>

  <xsl:template match="contrib">
    <xsl:call-template name="prose-list-separator">
      <xsl:with-param name="position" select="position()"/>
      <xsl:with-param name="last" select="last()"/>
    </xsl:call-template>
    <span class="author">
      <xsl:call-template name="initials">
        <xsl:with-param name="names" select="name/given-names"/>
      </xsl:call-template>
      <xsl:value-of select="concat(' ', name/surname)"/>
      <sup>
        <xsl:for-each select="xref[@ref-type = 'aff']">
          <xsl:apply-templates select="key('by-id', @rid)" mode="label"/>
        </xsl:for-each>
      </sup>
    </span>
  </xsl:template>

  <xsl:template match="aff">
    <li id="{@id}"><xsl:value-of select="concat(institution, ', ', country)"/></li>
  </xsl:template>

  <xsl:template match="abstract">
    <section class="abstract">
      <h2>Abstract</h2>
      <xsl:apply-templates/>
      <p class="word-count">
        <xsl:call-template name="count-words">
          <xsl:with-param name="text" select="."/>
        </xsl:call-template>
        <xsl:text> words</xsl:text>
      </p>
    </section>
  </xsl:template>

  <xsl:template match="kwd-group">
    <p class="keywords">
      <xsl:for-each select="kwd">
        <xsl:sort select="translate(., $lower, $upper)"/>
        <xsl:if test="position() &gt; 1">; </xsl:if>
        <xsl:value-of select="concat(translate(substring(., 1, 1), $lower, $upper), substring(., 2))"/>
      </xsl:for-each>
    </p>
  </xsl:template>

  <xsl:template match="article-meta" mode="metadata">
    <meta name="citation_title" content="{normalize-space(title-group/article-title)}"/>
    <meta name="citation_doi" content="{article-id[@pub-id-type = 'doi']}"/>
    <xsl:for-each select="contrib-group/contrib/name">
      <meta name="citation_author" content="{concat(surname, ', ', given-names)}"/>
    </xsl:for-each>
    <meta name="keywords">
      <xsl:attribute name="content">
        <xsl:for-each select="kwd-group/kwd">
          <xsl:if test="position() &gt; 1">, </xsl:if>
          <xsl:call-template name="slug">
            <xsl:with-param name="text" select="."/>
          </xsl:call-template>
        </xsl:for-each>
      </xsl:attribute>
    </meta>
  </xsl:template>
</xsl:stylesheet>
