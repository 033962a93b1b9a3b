<?xml version="1.0"?>
<!-- Inline markup, cross-references and inline formulas. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:mml="http://www.w3.org/1998/Math/MathML" xmlns:xlink="http://www.w3.org/1999/xlink"
    exclude-result-prefixes="mml xlink">
  <xsl:template match="italic"><i><xsl:apply-templates/></i></xsl:template>
  <xsl:template match="bold"><b><xsl:apply-templates/></b></xsl:template>
  <xsl:template match="sc">
    <span class="small-caps"><xsl:value-of select="translate(., $lower, $upper)"/></span>
  </xsl:template>

  <xsl:template match="ext-link">
    <a href="{@xlink:href}" class="external"><xsl:apply-templates/></a>
  </xsl:template>

  <xsl:template match="xref[@ref-type = 'bibr']">
    <xsl:variable name="target" select="key('by-id', @rid)"/>
    <xsl:variable name="first" select="$target/element-citation/person-group/name[1]"/>
    <a href="#{@rid}" class="cite">
      <xsl:attribute name="title">
        <xsl:value-of select="$first/surname"/>
        <xsl:if test="count($target/element-citation/person-group/name) &gt; 1"> et al.</xsl:if>
        <xsl:value-of select="concat(', ', $target/element-citation/year)"/>
      </xsl:attribute>
      <xsl:text>[</xsl:text>
      <xsl:apply-templates select="$target" mode="label"/>
      <xsl:text>]</xsl:text>
    </a>
  </xsl:template>

  <xsl:template match="xref[@ref-type = 'fig' or @ref-type = 'disp-formula']">
    <a href="#{@rid}"><xsl:apply-templates select="key('by-id', @rid)" mode="label"/></a>
  </xsl:template>

  <xsl:template match="xref[@ref-type = 'fn']">
    <sup><a href="#{@rid}" class="fn-ref"><xsl:apply-templates select="key('by-id', @rid)" mode="label"/></a></sup>
  </xsl:template>

  <xsl:template match="inline-formula">
    <span class="tex">
      <xsl:text>\(</xsl:text>
      <xsl:apply-templates select="mml:math" mode="tex"/>
      <xsl:text>\)</xsl:text>
    </span>
  </xsl:template>
</xsl:stylesheet>
