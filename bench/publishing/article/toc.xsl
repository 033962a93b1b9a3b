<?xml version="1.0"?>
<!-- The table of contents, in mode "toc", to $toc-depth levels. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="sec" mode="toc">
    <li>
      <a href="#{@id}">
        <xsl:apply-templates select="." mode="label"/>
        <xsl:text> </xsl:text>
        <xsl:apply-templates select="title" mode="plain"/>
      </a>
      <xsl:if test="sec and count(ancestor::sec) + 1 &lt; $toc-depth">
        <ul><xsl:apply-templates select="sec" mode="toc"/></ul>
      </xsl:if>
    </li>
  </xsl:template>
</xsl:stylesheet>
