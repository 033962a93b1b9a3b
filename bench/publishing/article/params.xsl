<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:param name="show-toc" select="'yes'"/>
  <xsl:param name="toc-depth" select="2"/>
  <xsl:param name="doi-resolver" select="'https://doi.org/'"/>
  <xsl:param name="figure-word" select="'Figure'"/>
  <xsl:param name="table-word" select="'Table'"/>
  <xsl:param name="max-authors" select="3"/>
  <xsl:variable name="lower" select="'abcdefghijklmnopqrstuvwxyz'"/>
  <xsl:variable name="upper" select="'ABCDEFGHIJKLMNOPQRSTUVWXYZ'"/>
  <xsl:variable name="punctuation" select="'.,;:!?()[]{}&lt;&gt;&amp;&quot;'"/>
</xsl:stylesheet>
