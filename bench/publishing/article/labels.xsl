<?xml version="1.0"?>
<!-- Labels of numbered things, in mode "label". -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="sec" mode="label">
    <xsl:number level="multiple" count="sec" format="1.1"/>
  </xsl:template>
  <xsl:template match="fig" mode="label">
    <xsl:value-of select="concat($figure-word, ' ')"/>
    <xsl:number level="any" count="fig" format="1"/>
  </xsl:template>
  <xsl:template match="table-wrap" mode="label">
    <xsl:value-of select="concat($table-word, ' ')"/>
    <xsl:number level="any" count="table-wrap" format="I"/>
  </xsl:template>
  <xsl:template match="disp-formula" mode="label">
    <xsl:number level="any" count="disp-formula" format="(1)"/>
  </xsl:template>
  <xsl:template match="fn" mode="label">
    <xsl:number count="fn" format="a"/>
  </xsl:template>
  <xsl:template match="ref" mode="label">
    <xsl:number count="ref" format="1"/>
  </xsl:template>
  <xsl:template match="aff" mode="label">
    <xsl:number count="aff" format="1"/>
  </xsl:template>
</xsl:stylesheet>
