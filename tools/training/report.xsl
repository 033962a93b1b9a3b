<?xml version="1.0"?>
<!-- An html report of the catalogue: records grouped by kind through a key,
     sorted, numbered and totalled; a summary table by an imported module. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:x="urn:example:extra" exclude-result-prefixes="x">
  <xsl:import href="report-common.xsl"/>
  <xsl:output method="html" encoding="ISO-8859-1" indent="yes"/>
  <xsl:key name="by-kind" match="record" use="@kind"/>
  <xsl:param name="currency" select="'EUR'"/>
  <xsl:variable name="records" select="/catalog/record"/>

  <xsl:attribute-set name="cell">
    <xsl:attribute name="class">cell</xsl:attribute>
    <xsl:attribute name="align">right</xsl:attribute>
  </xsl:attribute-set>

  <xsl:template match="/">
    <html>
      <head><title>Catalogue of <xsl:value-of select="count($records)"/> records</title></head>
      <body>
        <xsl:apply-templates select="catalog" mode="summary"/>
        <xsl:for-each select="$records[generate-id() = generate-id(key('by-kind', @kind)[1])]">
          <xsl:sort select="@kind"/>
          <xsl:call-template name="group">
            <xsl:with-param name="members" select="key('by-kind', @kind)"/>
          </xsl:call-template>
        </xsl:for-each>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="group">
    <xsl:param name="members"/>
    <h2 id="{translate($members[1]/@kind, 'k', 'K')}">
      <xsl:number value="position()" format="I. "/>
      <xsl:value-of select="$members[1]/@kind"/>
    </h2>
    <table>
      <xsl:for-each select="$members">
        <xsl:sort select="@x:rank" data-type="number"/>
        <xsl:sort select="price" data-type="number" order="descending"/>
        <xsl:if test="position() &lt;= 40">
          <tr>
            <xsl:if test="position() mod 2 = 0"><xsl:attribute name="class">even</xsl:attribute></xsl:if>
            <td><xsl:number format="1"/></td>
            <td><xsl:apply-templates select="name"/></td>
            <td xsl:use-attribute-sets="cell"><xsl:value-of select="format-number(price, '#,##0.00')"/>
              <xsl:text> </xsl:text><xsl:value-of select="$currency"/></td>
            <td>
              <xsl:choose>
                <xsl:when test="score &gt; 900">top</xsl:when>
                <xsl:when test="score &gt; 500">high</xsl:when>
                <xsl:when test="@x:rank &lt; 10">ranked</xsl:when>
                <xsl:otherwise>other</xsl:otherwise>
              </xsl:choose>
            </td>
            <td><xsl:for-each select="tags/tag"><xsl:if test="position() &gt; 1">, </xsl:if><xsl:value-of select="."/></xsl:for-each></td>
            <td><xsl:value-of select="@status"/></td>
          </tr>
        </xsl:if>
      </xsl:for-each>
      <tr>
        <td colspan="2">Total</td>
        <td xsl:use-attribute-sets="cell"><xsl:value-of select="format-number(sum($members/price), '#,##0.00')"/></td>
        <td><xsl:value-of select="round(sum($members/score) div count($members))"/></td>
      </tr>
    </table>
  </xsl:template>

  <xsl:template match="name">
    <b><xsl:value-of select="normalize-space(substring-before(concat(., ' of'), ' of'))"/></b>
    <xsl:apply-imports/>
  </xsl:template>
</xsl:stylesheet>
