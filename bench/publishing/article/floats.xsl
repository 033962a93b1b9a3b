<?xml version="1.0"?>
<!-- Figures, tables and display formulas. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:mml="http://www.w3.org/1998/Math/MathML" xmlns:xlink="http://www.w3.org/1999/xlink"
    exclude-result-prefixes="mml xlink">
  <xsl:template match="fig">
    <figure id="{@id}">
      <img src="{concat('images/', substring-before(graphic/@xlink:href, '.'), '.png')}"
           alt="{normalize-space(caption/title)}"/>
      <figcaption>
        <b><xsl:apply-templates select="." mode="label"/>. </b>
        <xsl:apply-templates select="caption/p"/>
        <xsl:variable name="cited" select="count(key('xrefs-to', @id))"/>
        <xsl:if test="$cited &gt; 0">
          <span class="cited"><xsl:value-of select="concat(' (cited ', $cited, ' times)')"/></span>
        </xsl:if>
      </figcaption>
    </figure>
  </xsl:template>

  <xsl:template match="table-wrap">
    <div class="table" id="{@id}">
      <p class="caption"><b><xsl:apply-templates select="." mode="label"/>. </b>
        <xsl:apply-templates select="caption/p"/></p>
      <table>
        <xsl:apply-templates select="table/thead | table/tbody"/>
      </table>
    </div>
  </xsl:template>

  <xsl:template match="thead | tbody | tr">
    <xsl:element name="{local-name()}"><xsl:apply-templates/></xsl:element>
  </xsl:template>
  <xsl:template match="th"><th><xsl:apply-templates/></th></xsl:template>
  <xsl:template match="td">
    <td>
      <xsl:if test="number(.) = number(.)">
        <xsl:attribute name="class">number</xsl:attribute>
      </xsl:if>
      <xsl:value-of select="format-number(., '#,##0.00')"/>
    </td>
  </xsl:template>

  <xsl:template match="disp-formula">
    <div class="formula" id="{@id}">
      <span class="tex">
        <xsl:text>\[</xsl:text>
        <xsl:apply-templates select="mml:math" mode="tex"/>
        <xsl:text>\]</xsl:text>
      </span>
      <span class="number"><xsl:apply-templates select="." mode="label"/></span>
    </div>
  </xsl:template>
</xsl:stylesheet>
