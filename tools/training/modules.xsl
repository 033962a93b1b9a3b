<?xml version="1.0"?>
<!-- A stylesheet over stylesheets: follows xsl:import and xsl:include with
     document(), gathers the templates of all modules, and writes a new
     stylesheet through a namespace alias; names, namespaces and ids are
     read the way meta-stylesheets (validators, documentation tools) do. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:out="urn:example:alias" exclude-result-prefixes="out">
  <xsl:namespace-alias stylesheet-prefix="out" result-prefix="xsl"/>
  <xsl:output method="xml" indent="yes"/>
  <xsl:key name="template-by-name" match="xsl:template[@name]" use="@name"/>
  <xsl:key name="template-by-mode" match="xsl:template[@mode]" use="@mode"/>

  <xsl:template match="/">
    <out:stylesheet version="1.0">
      <xsl:comment> gathered from <xsl:value-of select="count(//xsl:template)"/> templates </xsl:comment>
      <xsl:apply-templates select="xsl:stylesheet" mode="module">
        <xsl:with-param name="depth" select="0"/>
      </xsl:apply-templates>
    </out:stylesheet>
  </xsl:template>

  <xsl:template match="xsl:stylesheet" mode="module">
    <xsl:param name="depth"/>
    <xsl:for-each select="xsl:import|xsl:include">
      <xsl:if test="$depth &lt; 5">
        <xsl:apply-templates select="document(@href, .)/xsl:stylesheet" mode="module">
          <xsl:with-param name="depth" select="$depth + 1"/>
        </xsl:apply-templates>
      </xsl:if>
    </xsl:for-each>
    <xsl:apply-templates select="xsl:template|xsl:key|xsl:variable|xsl:param" mode="copy"/>
  </xsl:template>

  <xsl:template match="xsl:template" mode="copy">
    <out:template>
      <xsl:copy-of select="@match|@name|@priority"/>
      <xsl:if test="@mode"><xsl:attribute name="mode"><xsl:value-of select="concat('copied-', @mode)"/></xsl:attribute></xsl:if>
      <xsl:attribute name="id"><xsl:value-of select="generate-id()"/></xsl:attribute>
      <xsl:for-each select=".//*[namespace-uri() = 'http://www.w3.org/1999/XSL/Transform']">
        <xsl:if test="@select or @test">
          <out:comment>
            <xsl:value-of select="concat(local-name(), ': ', normalize-space(@select | @test))"/>
          </out:comment>
        </xsl:if>
      </xsl:for-each>
      <xsl:for-each select=".//xsl:call-template">
        <xsl:variable name="called" select="key('template-by-name', @name)"/>
        <out:call-template name="{@name}">
          <xsl:if test="not($called)"><xsl:attribute name="missing">yes</xsl:attribute></xsl:if>
        </out:call-template>
      </xsl:for-each>
      <xsl:apply-templates select="*[not(namespace-uri() = namespace-uri(current()))]" mode="literal"/>
    </out:template>
  </xsl:template>

  <xsl:template match="xsl:key|xsl:variable|xsl:param" mode="copy">
    <xsl:element name="out:{local-name()}" namespace="urn:example:alias">
      <xsl:copy-of select="@*"/>
    </xsl:element>
  </xsl:template>

  <xsl:template match="*" mode="literal">
    <xsl:element name="{name()}" namespace="{namespace-uri()}">
      <xsl:for-each select="@*">
        <xsl:attribute name="{name()}"><xsl:value-of select="translate(., '{}', '()')"/></xsl:attribute>
      </xsl:for-each>
      <xsl:apply-templates select="*" mode="literal"/>
    </xsl:element>
  </xsl:template>
</xsl:stylesheet>
