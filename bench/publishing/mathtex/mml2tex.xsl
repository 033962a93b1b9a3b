<?xml version="1.0"?>
<!-- A collection of MathML equations to a LaTeX file: one equation
     environment each, numbered, with a label and the depth of its deepest
     nesting in a comment. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:mml="http://www.w3.org/1998/Math/MathML" exclude-result-prefixes="mml">

  <xsl:import href="tex-core.xsl"/>
  <xsl:output method="text" encoding="UTF-8"/>
  <xsl:strip-space elements="*"/>

  <xsl:template match="/">
    <xsl:text>\documentclass{article}&#10;\begin{document}&#10;</xsl:text>
    <xsl:apply-templates select="equations/equation"/>
    <xsl:text>\end{document}&#10;</xsl:text>
  </xsl:template>

  <xsl:template match="equation">
    <xsl:variable name="label">
      <xsl:number format="001" level="single"/>
    </xsl:variable>
    <xsl:variable name="depth">
      <xsl:for-each select=".//*[not(*)]">
        <xsl:sort select="count(ancestor::*)" data-type="number" order="descending"/>
        <xsl:if test="position() = 1"><xsl:value-of select="count(ancestor::*) - 2"/></xsl:if>
      </xsl:for-each>
    </xsl:variable>
    <xsl:value-of select="concat('% depth ', $depth, '&#10;\begin{equation}\label{eq:', $label, '}&#10;')"/>
    <xsl:apply-templates select="mml:math" mode="tex"/>
    <xsl:text>&#10;\end{equation}&#10;</xsl:text>
  </xsl:template>
</xsl:stylesheet>
